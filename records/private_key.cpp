/*
 * Serialises a record's loaded private key into a wiped memory buffer, encrypts that under the
 * record's password hash and stores the envelope in the record. Each failure logs the same line.
 */
#include "records/private_key.h"

#include "crypto/password.h"
#include "progress/log_sink.h"
#include "records/byte_stream.h"
#include "records/signature_data.h"

namespace {

// A memory stream whose buffer is wiped when it is released: it holds the plain private key.
class CWipingOutStream : public COutStream {
 public:
  void Write(const void* data, size_t n) override {
    const auto* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + n);
  }
  uint64_t Tell() const override { return m_data.size(); }
  const CSecureBytes& Data() const { return m_data; }

 private:
  CSecureBytes m_data;
};

}  // namespace

bool WrapPrivateKey(CSignatureData& record, ILogSink* log) {
  if (record.m_pPasswordHASH.size() != kPasswordHashSize || !record.m_bPrivateKeysLoaded) {
    Log(log, "Error SerializePrivateKey failed. ");
    return false;
  }
  CWipingOutStream plain;
  // Catches the standard base class, so running out of memory is reported like a stream error.
  try {
    record.SerializePrivateKey(plain);
  } catch (const std::exception&) {
    Log(log, "Error SerializePrivateKey failed. ");
    return false;
  }
  std::vector<uint8_t> envelope;
  if (!EncryptWithPasswordHash(plain.Data().data(), plain.Data().size(), record.m_pPasswordHASH.data(),
                               envelope)) {
    Log(log, "Error SerializePrivateKey failed. ");
    return false;
  }
  // Swapped in only after encryption succeeded, so a failure leaves the record's former block in
  // place.
  record.m_pPrivateKeyBuff.swap(envelope);
  return true;
}
