#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "crypto/sha512.h"

namespace {

std::vector<uint8_t> Buffer(size_t n) {
  std::mt19937 gen(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

void BM_Sha512_16k(benchmark::State& state) {
  auto data = Buffer(16384);
  uint8_t digest[64];
  for (auto _ : state) {
    Sha512(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Sha512_16k);

void BM_Sha512_16k_Portable(benchmark::State& state) {
  auto data = Buffer(16384);
  uint64_t h[8] = {};
  for (auto _ : state) {
    Sha512BlocksPortable(h, data.data(), data.size() / 128);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Sha512_16k_Portable);

void BM_OpenSsl_Sha512_16k(benchmark::State& state) {
  auto data = Buffer(16384);
  uint8_t digest[64];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha512();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_OpenSsl_Sha512_16k);

}  // namespace
