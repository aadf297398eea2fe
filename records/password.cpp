/*
 * Moves a record between its locked and unlocked states. Unlocking stretches the password into a
 * hash, decrypts the stored block with it and parses the plain bytes into the key fields; wrapping
 * goes the other way on a copy of the record.
 */
#include "records/password.h"

#include "crypto/password.h"
#include "records/byte_stream.h"
#include "records/private_key.h"
#include "records/signature_data.h"

namespace records {

void SetPassword(CSignatureData& record, const std::string& password) {
  // Cleared before stretching, so an empty password or a failed stretch cannot leave the former
  // hash in force.
  record.ClearPasswordHash();
  if (password.empty()) return;
  CSecureBytes hash(kPasswordHashSize);
  if (StretchPasswordHash(password.data(), password.size(), hash.data()))
    record.m_pPasswordHASH = std::move(hash);
}

std::vector<uint8_t> WrapPrivateKey(const CSignatureData& record, ILogSink* log) {
  CSignatureData copy;
  if (!record.CopyTo(copy)) return {};
  // The envelope is built in the copy under the record's own hash, so the const record keeps its
  // block.
  copy.m_pPasswordHASH = record.m_pPasswordHASH;
  copy.m_pPrivateKeyBuff.clear();
  if (!::WrapPrivateKey(copy, log)) return {};
  return copy.m_pPrivateKeyBuff;
}

bool DecryptPrivateKey(CSignatureData& record) {
  record.ClearPrivateKey();
  if (record.m_pPasswordHASH.size() != kPasswordHashSize || record.m_pPrivateKeyBuff.empty()) return false;
  CSecureBytes plain;
  if (!DecryptWithPasswordHash(record.m_pPrivateKeyBuff.data(), record.m_pPrivateKeyBuff.size(),
                               record.m_pPasswordHASH.data(), plain))
    return false;
  try {
    CMemoryInStream in(plain.data(), plain.size());
    record.SerializePrivateKey(in);
  } catch (const CStreamError&) {
    // A key that breaks off midway is dropped whole.
    record.ClearPrivateKey();
    return false;
  }
  if (!record.m_bPrivateKeysLoaded) {
    record.ClearPrivateKey();
    return false;
  }
  return true;
}

bool UnlockWithPassword(CSignatureData& record, const std::string& password) {
  record.m_bSavePasswordHash = 0;
  SetPassword(record, password);
  if (DecryptPrivateKey(record)) return true;
  record.ClearPasswordHash();
  return false;
}

}  // namespace records
