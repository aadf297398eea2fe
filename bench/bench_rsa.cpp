// RSA-2048: our CRT private-key operation as signing runs it (blinded, checked with the public
// key) against OpenSSL's raw private-key operation on the same key (which blinds and checks too),
// and one key generation per process for the key-generation figure (timed by bench/compare against
// `openssl genrsa 2048`).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <random>
#include <vector>

#include "crypto/montgomery.h"
#include "crypto/toolbox.h"
#include "progress/log_sink.h"
#include "tests/support/reference_numbers.h"

namespace {

using Number = std::vector<DIGIT_T>;
constexpr size_t kWords = 64;

struct BenchKey {
  Number N, D, P, Q, DP, DQ, Qinv, message;
  EVP_PKEY* pkey = nullptr;

  BenchKey()
      : N(kWords), D(kWords), P(kWords), Q(kWords), DP(kWords), DQ(kWords), Qinv(kWords), message(kWords) {
    std::mt19937 rng(2048);
    std::vector<uint8_t> seed(2 * CRandomGenerator::kStateBytes);
    for (auto& b : seed) b = uint8_t(rng());
    CCryptoToolbox tb;
    tb.RSAGenerateKey(N.data(), D.data(), P.data(), Q.data(), DP.data(), DQ.data(), Qinv.data(), kWords,
                      kWords / 2, kWords / 2, 65537, seed.data(), seed.size());
    for (auto& w : message) w = rng();
    message[kWords - 1] = N[kWords - 1] - 1;  // below N

    pkey = reference::RsaKeyFromWords(N, D, P, Q, DP, DQ, Qinv);
  }
};

const BenchKey& Key() {
  static BenchKey key;
  return key;
}

void rsa2048_private_ours(benchmark::State& state) {
  const BenchKey& k = Key();
  Number m(kWords);
  CMemoryLog log;
  CCryptoToolbox tb;
  for (auto _ : state) {
    int rc = tb.RSAPrivate(m.data(), k.message.data(), k.N.data(), 65537, k.P.data(), k.Q.data(), k.DP.data(),
                           k.DQ.data(), k.Qinv.data(), kWords, log);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(rsa2048_private_ours);

void rsa2048_private_openssl(benchmark::State& state) {
  const BenchKey& k = Key();
  std::vector<uint8_t> in(kWords * 4), out(kWords * 4);
  CBigNumber::BNConvToOctets(k.message.data(), kWords, in.data(), in.size());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  for (auto _ : state) {
    size_t outLen = out.size();
    int rc = EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(rsa2048_private_openssl);

// Exactly one 64-word key from entropy-free seeding (the system-state mixer), as the key generation
// worker does without collected entropy; bench/compare times the whole process.
void rsa2048_keygen_once(benchmark::State& state) {
  for (auto _ : state) {
    CCryptoToolbox tb;
    Number N(kWords), D(kWords), P(kWords), Q(kWords), DP(kWords), DQ(kWords), Qinv(kWords);
    int rc = tb.RSAGenerateKey(N.data(), D.data(), P.data(), Q.data(), DP.data(), DQ.data(), Qinv.data(),
                               kWords, kWords / 2, kWords / 2, 65537, nullptr, 0);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(rsa2048_keygen_once)->Iterations(1)->Unit(benchmark::kMillisecond);

// The public-key operation as a validation runs it (the modulus prepared once for all the checks
// under one key) against OpenSSL's raw public-key operation (which keeps its own per-key form).
void rsa2048_public_ours(benchmark::State& state) {
  const BenchKey& k = Key();
  CMontgomeryModulus n;
  n.Prepare(k.N.data(), kWords);
  Number c(kWords);
  for (auto _ : state) {
    int rc = CRSA::RSAEncrypt(c.data(), k.message.data(), n, 65537);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(rsa2048_public_ours);

void rsa2048_public_openssl(benchmark::State& state) {
  const BenchKey& k = Key();
  std::vector<uint8_t> in(kWords * 4), out(kWords * 4);
  CBigNumber::BNConvToOctets(k.message.data(), kWords, in.data(), in.size());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  for (auto _ : state) {
    size_t outLen = out.size();
    int rc = EVP_PKEY_verify_recover(ctx, out.data(), &outLen, in.data(), in.size());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(rsa2048_public_openssl);

}  // namespace
