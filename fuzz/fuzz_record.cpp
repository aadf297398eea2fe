// Record streams from any bytes: read as a signature and as a certificate; whatever reads must
// write, read back and write again to the same bytes. Also the plain private-key layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "progress/log_sink.h"
#include "records/record_stream.h"
#include "records/report_text.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void RoundTrip(const uint8_t* data, size_t size, int certificate) {
  CSignatureData record;
  record.m_bIsCertificate = certificate;
  CMemoryLog log;
  if (!records::ReadRecord(record, data, size, &log)) return;
  (void)records::GetReportText(record);
  if (record.m_pCertificate) (void)records::GetReportText(*record.m_pCertificate);

  std::vector<uint8_t> first, second;
  Check(records::WriteRecord(record, first, &log));
  CSignatureData again;
  again.m_bIsCertificate = certificate;
  Check(records::ReadRecord(again, first.data(), first.size(), &log));
  Check(records::WriteRecord(again, second, &log));
  Check(first == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RoundTrip(data, size, 0);
  RoundTrip(data, size, 1);

  CSignatureData key;
  CMemoryInStream in(data, size);
  try {
    key.SerializePrivateKey(in);
    CMemoryOutStream out;
    key.SerializePrivateKey(out);
  } catch (const CStreamError&) {
  }
  return 0;
}
