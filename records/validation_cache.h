// What one validation of a signed file works out once and then reuses for every entry:
//   - each public key prepared for its checks once (the Montgomery form of its modulus), found by
//     the exact words of the modulus;
//   - the outcome of each distinct certification check (a company certificate against its root, a
//     person's record against its company), found by the exact bytes that decide it: the certifier's
//     modulus and exponent, the certification signature and the record's information hash as
//     computed from its fields right now. A record changed in any byte that the check covers is
//     therefore checked afresh; nothing is found by a name or an id.
// Shared by the threads of one validation; made for one validation and dropped after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/montgomery.h"

class ILogSink;

namespace validation {

class CValidationCache {
 public:
  // The modulus of n words prepared, or null when it cannot be (even, zero, no memory).
  const CMontgomeryModulus* Prepared(const uint32_t* n, size_t words);

  // signing::LocalMidnight, looked up once per day in a validation.
  time_t LocalMidnight(int year, int month, int day);

  // The outcome of one signature check, with the log lines the check wrote.
  struct SCheck {
    bool ok = false;
    uint8_t verdict = 0;
    time_t date = 0;
    std::vector<std::string> lines;
  };
  // The check stored under `key`, or null.
  std::shared_ptr<const SCheck> Find(const std::string& key);
  void Store(const std::string& key, std::shared_ptr<const SCheck> check);

 private:
  std::mutex m_mutex;
  std::unordered_map<std::string, std::unique_ptr<CMontgomeryModulus>> m_moduli;
  std::unordered_map<std::string, std::shared_ptr<const SCheck>> m_checks;
  std::unordered_map<int64_t, time_t> m_midnights;
};

}  // namespace validation
