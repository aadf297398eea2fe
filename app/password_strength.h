// Strength rating of a new password, shown next to the password field while it is typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CPasswordStrength {
  int m_nBits = 0;          // estimated strength in bits
  std::string m_sBitsText;  // "%ibits"
  std::string m_sWord;      // "Bad", "Low", "Medium", "good" or "Very good"
  uint8_t m_nRed = 0;       // background colour of the word
  uint8_t m_nGreen = 0;
  uint8_t m_nBlue = 0;
};

// Rates the password's bytes (single-byte character set). Equal bytes and repeated steps between
// neighbouring bytes count for less; the alphabet is the sum of the sizes of the character
// classes present.
CPasswordStrength RatePassword(const void* password, size_t length);
inline CPasswordStrength RatePassword(const std::string& password) {
  return RatePassword(password.data(), password.size());
}
