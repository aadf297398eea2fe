// Signed-file containers from any bytes. A container that reads must write; reading and writing
// twice gives back the first bytes (each read reverses the list order, each write keeps it).
// The report texts run over whatever was read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "progress/log_sink.h"
#include "records/report_text.h"
#include "records/signature_file.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<uint8_t> Write(CSignatureFile& file) {
  CMemoryOutStream out;
  for (uint8_t b : {1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) out.WriteByte(b);
  Check(file.SerializeBody(out, nullptr));
  return std::move(out.Data());
}

bool Read(CSignatureFile& file, const std::vector<uint8_t>& bytes) {
  CMemoryInStream in(bytes);
  return file.Load(in, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSignatureFile file;
  CMemoryLog log;
  CMemoryInStream in(data, size);
  if (!file.Load(in, &log)) return 0;
  (void)records::GetFileInfoText(file);
  for (const auto& c : file.m_CertificateList) (void)records::GetReportText(*c);
  for (const auto& s : file.m_SignatureList) (void)records::GetReportText(*s);
  (void)SafeBaseName(file.m_sFileName);

  file.m_nFormatVersion = 1;
  std::vector<uint8_t> first = Write(file);
  CSignatureFile second;
  Check(Read(second, first));
  std::vector<uint8_t> reversed = Write(second);
  CSignatureFile third;
  Check(Read(third, reversed));
  Check(Write(third) == first);
  return 0;
}
