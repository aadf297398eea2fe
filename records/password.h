// The password side of a signature record: the stretched password hash is the key material under
// which the record's private key is stored (its first 32 bytes the cipher key, its last 32 bytes
// the initial chaining value).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSignatureData;
class ILogSink;

namespace records {

// Replaces the record's stretched password hash by the one of `password` (single-byte text); an
// empty password leaves the record without one.
void SetPassword(CSignatureData& record, const std::string& password);

// The record's plain private key wrapped in the password envelope under its stretched hash: what
// the writer stores as the encrypted private-key block. Empty without a stretched hash or a loaded
// private key ("Error SerializePrivateKey failed. " is logged when the key cannot be written).
std::vector<uint8_t> WrapPrivateKey(const CSignatureData& record, ILogSink* log);

// Unwraps m_pPrivateKeyBuff with the stretched hash and loads the private key. False without a
// stretched hash or a stored block, when the envelope does not decrypt (wrong password) or when the
// key inside cannot be read. Any key already loaded is cleared first.
bool DecryptPrivateKey(CSignatureData& record);

// Unlocks the record's private key with `password` (single-byte text): its stretched hash is set,
// not to be saved with the record, and the key unwrapped. False for a wrong password, which leaves
// no hash behind.
bool UnlockWithPassword(CSignatureData& record, const std::string& password);

}  // namespace records
