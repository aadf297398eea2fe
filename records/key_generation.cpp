/*
 * Makes an RSA key pair from the caller's seed bytes and installs it in a signature record. Both
 * entry points clear the record's keys, size the buffers, run the toolbox's generator and only
 * then hand the parts over, so a failed run installs nothing. Until that point the parts live in
 * secure buffers local to the call. The time estimate is separate arithmetic that feeds only the
 * log text.
 */
#include "records/key_generation.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "crypto/toolbox.h"
#include "progress/log_sink.h"
#include "records/signature_data.h"

namespace keygen {
namespace {

const char* const kRule = "----------------------------------\r\n";
const char* const kFailed = "Failed to Generate RSA Keys..";
constexpr DIGIT_T kPublicExponent = 65537;

// The seven parts of a key pair: modulus, private exponent, primes and CRT values, `words` words
// each (the primes and CRT values use the lower half).
struct SKeyWords {
  CSecureWords n, d, p, q, dp, dq, qinv;

  // Each part gets the full width, even the half-size ones, because HandOver measures the primes
  // over the same word count as the modulus.
  bool Allocate(size_t words) {
    for (CSecureWords* part : {&n, &d, &p, &q, &dp, &dq, &qinv})
      if (!SecureAllocate(*part, words)) return false;
    return true;
  }
};

// Key sizes: nWords is raised to the next even count; the primes take half each.
struct SKeySize {
  // For example 65 words give half 32, other 33 and words 66, while 64 give 32, 32 and 64. The
  // initialisers build on each other, so the members must stay declared in this order.
  explicit SKeySize(size_t nWords) : half(nWords / 2), other(nWords - half), words(2 * other) {}
  size_t half, other, words;
};

bool Generate(SKeyWords& k, const SKeySize& size, const uint8_t* seed, size_t seedLength) {
  CCryptoToolbox toolbox;
  return toolbox.RSAGenerateKey(k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                                k.qinv.data(), size.words, size.half, size.other, kPublicExponent, seed,
                                seedLength) >= 0;
}

// Both primes are passed with one word count, the larger of their two sizes, so neither is cut
// short. The modulus keeps its full width.
void HandOver(CSignatureData& record, const SKeyWords& k, size_t words) {
  const size_t primeWords =
      std::max(CBigNumber::BNSizeof(k.p.data(), words), CBigNumber::BNSizeof(k.q.data(), words));
  const size_t privateWords = CBigNumber::BNSizeof(k.d.data(), words);
  record.SetPublicKey(k.n.data(), words);
  record.SetPrivateKey(k.d.data(), privateWords, k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                       k.qinv.data(), primeWords);
  record.m_nPublicExponent = kPublicExponent;
}

}  // namespace

double EstimateSeconds(size_t words) {
  // The exponent is words * 0.0512: 128 words give about 247 seconds, and 64 words about 9.3,
  // raised to 14 by the next line.
  double est = 0.3518 * std::exp(static_cast<double>(words) * 0.0016 * 8 * 4);
  if (words == 64) est *= 1.5;
  return est;
}

std::string EstimateLine(size_t words) {
  const double est = EstimateSeconds(words);
  char line[256];
  if (est > 60) {
    // Both figures are cut, not rounded: 246.9 seconds become 4 minutes and 6 seconds.
    const int minutes = static_cast<int>(est / 60);
    snprintf(
        line, sizeof line,
        "Generating a ~ %i bit RSA/DSA key. \r\nThis may take approximately %i minutes and %i Seconds. \r\n",
        static_cast<int>(words * 32), minutes, static_cast<int>(est - 60 * minutes));
  } else {
    snprintf(line, sizeof line,
             "Generating a ~ %i bit RSA/DSA key. \r\nThis process takes around %0.1f seconds to 5 minutes. "
             "Depending on your computer speed.\r\n",
             static_cast<int>(words * 32), est);
  }
  return line;
}

bool GenerateKeyPair(CSignatureData& record, size_t nWords, const uint8_t* seed, size_t seedLength,
                     ILogSink* log) {
  record.ClearKeys();
  const SKeySize size(nWords);
  SKeyWords keys;
  if (!keys.Allocate(size.words) || !Generate(keys, size, seed, seedLength)) {
    Log(log, kFailed);
    return false;
  }
  HandOver(record, keys, size.words);
  return true;
}

bool GenerateKeyPairWithLog(ILogSink* log, CSignatureData* record, size_t nWords, const uint8_t* pool,
                            size_t poolLength) {
  // AppendLine is called on the log directly below, so a null log is refused here, whereas
  // GenerateKeyPair accepts one.
  if (!log || !record) return false;
  log->AppendLine(kRule);
  record->ClearKeys();
  const SKeySize size(nWords);
  SKeyWords keys;
  if (!keys.Allocate(size.words)) {
    log->AppendLine("Unable to allocate memory for key generation.\r\n");
    log->AppendLine(kRule);
    return false;
  }
  log->AppendLine(EstimateLine(size.words));
  log->AppendLine("Please wait..");
  // A steady clock keeps the measured time right when the system time is changed during a long
  // run.
  const auto start = std::chrono::steady_clock::now();
  if (!Generate(keys, size, pool, poolLength)) {
    log->AppendLine(kFailed);
    return false;
  }
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Measured from the modulus itself, so the log gives the size reached and not the size asked
  // for.
  const size_t bits = CBigNumber::BNBitLength(keys.n.data(), size.words);
  char line[128];
  snprintf(line, sizeof line, "DSA Key size %i bits.", static_cast<int>(bits));
  log->AppendLine(line);
  snprintf(line, sizeof line, "DSA Key Computation time: %ims.\r\n", static_cast<int>(elapsed));
  log->AppendLine(line);
  log->AppendLine("\r\n---------------------------\r\n");
  HandOver(*record, keys, size.words);
  return true;
}

bool SystemSeed(CSecureBytes& seed, size_t length) {
  if (!SecureAllocate(seed, length)) return false;
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what it has until the buffer is full.
  while (got < length) {
    const ssize_t r = getrandom(seed.data() + got, length - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace keygen
