// Embedding a document encrypted: the streaming writer (pieces, padding, progress accounting)
// against the bare cipher over the same bytes in one call, so the figure shows what the writer
// costs on top of Rijndael itself.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "crypto/rijndael.h"
#include "progress/log_sink.h"
#include "records/signature_file.h"

namespace {

constexpr size_t kDocumentSize = 32u << 20;

const std::vector<uint8_t>& Document() {
  static const std::vector<uint8_t> doc = [] {
    std::vector<uint8_t> d(kDocumentSize);
    std::mt19937 rng(5);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return doc;
}

// Counts what it is given and keeps nothing.
class CDiscardStream : public COutStream {
 public:
  void Write(const void* data, size_t n) override {
    benchmark::DoNotOptimize(data);
    m_n += n;
  }
  uint64_t Tell() const override { return m_n; }

 private:
  uint64_t m_n = 0;
};

const uint8_t kKey[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

void BM_EmbedEncrypted32m(benchmark::State& state) {
  const auto& doc = Document();
  CSignatureFile file;
  CMemoryLog log;
  for (auto _ : state) {
    CMemoryInStream in(doc);
    CDiscardStream out;
    log.Clear();
    if (!file.SaveEmbeddedEncryptedFile(in, doc.size(), out, kKey, &log)) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDocumentSize);
}

void BM_RijndaelCbc32m(benchmark::State& state) {
  std::vector<uint8_t> buf = Document();
  for (auto _ : state) {
    CRijndael cipher;
    cipher.MakeKey(kKey, kKey + 32, 32, 32);
    cipher.ResetChain();
    cipher.Encrypt(buf.data(), buf.data(), buf.size(), CRijndael::CBC);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDocumentSize);
}

}  // namespace

BENCHMARK(BM_EmbedEncrypted32m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RijndaelCbc32m)->Unit(benchmark::kMillisecond);
