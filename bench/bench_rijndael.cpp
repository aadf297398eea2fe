// Rijndael with a 32-byte key and a 32-byte block in CBC mode (what the system encrypts with),
// ours against libmcrypt's rijndael-256 on the same 1 MiB buffer.
#include <benchmark/benchmark.h>
#include <mcrypt.h>

#include <random>
#include <vector>

#include "crypto/rijndael.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

// Key, IV and data come from one generator with a fixed seed, so every benchmark here starts from
// the same input.
struct Input {
  std::vector<uint8_t> key, iv, data;
  Input() : key(32), iv(32), data(kBufferSize) {
    std::mt19937 rng(1);
    for (auto* v : {&key, &iv, &data})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
  }
};

// ForcePortable is a static switch, so it is set around MakeKey and turned off again at once,
// before the timed loop. This relies on the cipher having settled its choice by the time MakeKey
// returns. The label reports what the cipher says it uses, not what was requested.
void RunOurs(benchmark::State& state, bool portable) {
  Input in;
  CRijndael::ForcePortable(portable);
  CRijndael cipher;
  cipher.MakeKey(in.key.data(), in.iv.data(), 32, 32);
  CRijndael::ForcePortable(false);
  for (auto _ : state) {
    // Restarts the CBC chain for each pass. The data is encrypted in place, so a pass works on the
    // output of the one before.
    cipher.ResetChain();
    cipher.Encrypt(in.data.data(), in.data.data(), in.data.size(), CRijndael::CBC);
    benchmark::DoNotOptimize(in.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  state.SetLabel(cipher.UsesAcceleration() ? "AES instructions" : "portable");
}

void BM_Rijndael256CbcOurs(benchmark::State& state) { RunOurs(state, false); }
void BM_Rijndael256CbcPortable(benchmark::State& state) { RunOurs(state, true); }

void BM_Rijndael256CbcMcrypt(benchmark::State& state) {
  Input in;
  MCRYPT td =
      mcrypt_module_open(const_cast<char*>("rijndael-256"), nullptr, const_cast<char*>("cbc"), nullptr);
  if (td == MCRYPT_FAILED) {
    state.SkipWithError("libmcrypt has no rijndael-256");
    return;
  }
  for (auto _ : state) {
    // The key setup falls inside the timed loop here, whereas RunOurs does it once beforehand.
    mcrypt_generic_init(td, in.key.data(), 32, in.iv.data());
    mcrypt_generic(td, in.data.data(), static_cast<int>(in.data.size()));
    mcrypt_generic_deinit(td);
    benchmark::DoNotOptimize(in.data.data());
  }
  mcrypt_module_close(td);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

}  // namespace

BENCHMARK(BM_Rijndael256CbcOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rijndael256CbcPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rijndael256CbcMcrypt)->Unit(benchmark::kMillisecond);
