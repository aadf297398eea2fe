/*
 * Fills a record with a fresh RSA key pair and reports the progress to the log.
 * GenerateKeyPairWithLog clears the record, evens out the size, logs the estimate, lets the
 * toolbox fill seven work arrays and passes them to the record once that has succeeded. The arrays
 * have a single owner, which wipes them on success and failure alike.
 */
#include "app/key_generation.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "crypto/log_sink.h"
#include "crypto/secure_wipe.h"
#include "crypto/toolbox.h"
#include "records/signature_data.h"

namespace keygen {
namespace {

const char* const kRule = "----------------------------------\r\n";

// Seven zeroed word arrays, wiped when released.
struct SKeyArrays {
  // If an assign throws, the destructor does not run, but the arrays hold nothing except zeros at
  // that point.
  explicit SKeyArrays(size_t words) : n(words) {
    for (auto& a : arrays) a.assign(words, 0);
  }
  ~SKeyArrays() {
    for (auto& a : arrays) SecureWipe(a.data(), a.size() * sizeof(DIGIT_T));
  }
  DIGIT_T* operator[](int i) { return arrays[i].data(); }
  size_t n;
  std::vector<DIGIT_T> arrays[7];
};

}  // namespace

double EstimateSeconds(size_t words) {
  // The time grows exponentially with the size: 64 words give 0.3518 * e^3.2768, about 9.3, and
  // with the factor 1.5 about 14 seconds; 128 words give about 246.9.
  double est = 0.3518 * std::exp(static_cast<double>(words) * 0.0016 * 8 * 4);
  if (words == 64) est *= 1.5;
  return est;
}

std::string EstimateLine(size_t words) {
  const double est = EstimateSeconds(words);
  char line[256];
  if (est > 60) {
    // For 128 words, 246.9 seconds become 4 minutes and 6 seconds: both parts are cut, not
    // rounded.
    const int minutes = static_cast<int>(est / 60);
    snprintf(line, sizeof line,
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

bool GenerateKeyPairWithLog(ILogSink* log, CSignatureData* record, size_t nWords, const uint8_t* pool,
                            size_t poolLength) {
  if (!log || !record) return false;
  log->AppendLine(kRule);
  record->ClearKeys();
  // An odd size splits unevenly, and the arrays take twice the larger part: 65 gives 32, 33 and 66
  // words, 64 gives 32, 32 and 64.
  const size_t half = nWords / 2;
  const size_t other = nWords - half;
  const size_t words = 2 * other;
  std::unique_ptr<SKeyArrays> keys;
  try {
    keys = std::make_unique<SKeyArrays>(words);
  } catch (const std::bad_alloc&) {
    log->AppendLine("Unable to allocate memory for key generation.\r\n");
    log->AppendLine(kRule);
    return false;
  }
  log->AppendLine(EstimateLine(words));
  log->AppendLine("Please wait..");
  const auto start = std::chrono::steady_clock::now();
  CCryptoToolbox toolbox;
  SKeyArrays& k = *keys;
  if (toolbox.RSAGenerateKey(k[0], k[1], k[2], k[3], k[4], k[5], k[6], words, half, other, 65537, pool,
                             poolLength) < 0) {
    log->AppendLine("Failed to Generate RSA Keys..");
    return false;
  }
  // The longer of k[2] and k[3] sets the one width at which k[2] to k[6] are handed to the record.
  const size_t primeWords = std::max(CBigNumber::BNSizeof(k[2], words), CBigNumber::BNSizeof(k[3], words));
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const size_t bits = CBigNumber::BNBitLength(k[0], words);
  const size_t privateWords = CBigNumber::BNSizeof(k[1], words);
  char line[128];
  snprintf(line, sizeof line, "DSA Key size %i bits.", static_cast<int>(bits));
  log->AppendLine(line);
  snprintf(line, sizeof line, "DSA Key Computation time: %ims.\r\n", static_cast<int>(elapsed));
  log->AppendLine(line);
  log->AppendLine("\r\n---------------------------\r\n");
  record->SetPublicKey(k[0], words);
  record->SetPrivateKey(k[1], privateWords, k[2], k[3], k[4], k[5], k[6], primeWords);
  record->m_nPublicExponent = 65537;
  // Set last, so that the flag does not go up before the keys are in the record.
  record->m_bPrivateKeysLoaded = 1;
  return true;
}

}  // namespace keygen
