/*
 * Holds what the threads of one validation share: prepared moduli, midnights and check outcomes,
 * all under one mutex. Computing happens outside the lock, so two threads may work out the same
 * entry; emplace then keeps the first. No method removes an entry.
 */
#include "records/validation_cache.h"

#include "records/signing.h"

namespace validation {

const CMontgomeryModulus* CValidationCache::Prepared(const uint32_t* n, size_t words) {
  if (n == nullptr || words == 0) return nullptr;
  std::string key(reinterpret_cast<const char*>(n), 4 * words);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_moduli.find(key);
    if (it != m_moduli.end()) return it->second.get();
  }
  // Prepared outside the lock; when two threads race for one modulus, the first stored wins.
  auto prepared = std::make_unique<CMontgomeryModulus>();
  // A modulus that cannot be prepared is stored as null, so later calls do not try again.
  if (!prepared->Prepare(n, words)) prepared.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  // The pointer stays valid while the cache lives, as map growth does not move the object behind
  // the unique_ptr.
  return m_moduli.emplace(std::move(key), std::move(prepared)).first->second.get();
}

time_t CValidationCache::LocalMidnight(int year, int month, int day) {
  // For example, 2024, 5, 17 gives (2024 * 256 + 5) * 256 + 17 = 132646161.
  const int64_t key = (int64_t{year} * 256 + month) * 256 + day;  // each part below 65536, 256, 256
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_midnights.find(key);
    if (it != m_midnights.end()) return it->second;
  }
  const time_t t = signing::LocalMidnight(year, month, day);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_midnights.emplace(key, t);
  return t;
}

std::shared_ptr<const CValidationCache::SCheck> CValidationCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_checks.find(key);
  return it == m_checks.end() ? nullptr : it->second;
}

void CValidationCache::Store(const std::string& key, std::shared_ptr<const SCheck> check) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_checks.emplace(key, std::move(check));
}

}  // namespace validation
