// Installs a fixed source of system randomness for the life of the object, so that seeded
// sequences are reproducible; zeros (the default) leave every seed exactly as given.
#pragma once

#include <cstring>

#include "crypto/random.h"

class CFixedSystemRandom {
 public:
  explicit CFixedSystemRandom(CRandomGenerator::SystemRandomSource source = &Zeros)
      : m_previous(CRandomGenerator::SetSystemRandomSource(source)) {}
  ~CFixedSystemRandom() { CRandomGenerator::SetSystemRandomSource(m_previous); }
  CFixedSystemRandom(const CFixedSystemRandom&) = delete;
  CFixedSystemRandom& operator=(const CFixedSystemRandom&) = delete;

  static void Zeros(uint8_t* buffer, size_t n) { std::memset(buffer, 0, n); }

 private:
  CRandomGenerator::SystemRandomSource m_previous;
};
