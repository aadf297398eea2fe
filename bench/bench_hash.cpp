/*
 * Measures SHA-512 over 16 KiB through the project's digest, its portable block function and
 * OpenSSL, then the password stretching against the same steps written over OpenSSL. The digest
 * runs take their input from one fixed seed, so they hash identical bytes. Results pass through
 * DoNotOptimize, which keeps the compiler from dropping the work.
 */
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
    // Takes whole 128-byte blocks without padding: 16384 / 128 = 128 blocks, where a full digest
    // needs one more for the padding. The state carries over between iterations, so h is no real
    // digest.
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
  // One context serves all iterations, which keeps its allocation out of the timing; the init call
  // restarts it each time.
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

#include <cstring>

#include "crypto/password.h"
#include "installation/installation.h"

namespace {

const char kPassword[] = "correct horse";

void BM_Stretch(benchmark::State& state) {
  uint8_t hash[64];
  for (auto _ : state) {
    StretchPasswordHash(kPassword, sizeof kPassword - 1, hash);
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_Stretch)->Unit(benchmark::kMillisecond);

// The same stretching written plainly over OpenSSL's one-shot SHA512().
void BM_OpenSsl_Stretch(benchmark::State& state) {
  // Leaves out the terminating zero, so L is 13 here.
  const size_t L = sizeof kPassword - 1;
  std::vector<uint8_t> buffer(L + 128);
  uint8_t h[64];
  for (auto _ : state) {
    std::memset(buffer.data(), 0, buffer.size());
    std::memcpy(buffer.data(), kPassword, L);
    std::memcpy(buffer.data() + L, installation::PasswordSalt(), 64);
    SHA512(buffer.data(), L + 64, h);
    std::memcpy(buffer.data(), h, 64);
    std::memcpy(buffer.data() + 64, kPassword, L);
    std::memcpy(buffer.data() + 64 + L, installation::PasswordSalt(), 64);
    // Each round replaces just the leading 64 bytes, and the password behind them stays in place.
    // A round hashes 64 + 13 = 77 bytes, which with padding still fit one SHA-512 block.
    for (int i = 0; i < 65000; ++i) {
      SHA512(buffer.data(), L + 64, h);
      std::memcpy(buffer.data(), h, 64);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_OpenSsl_Stretch)->Unit(benchmark::kMillisecond);

}  // namespace
