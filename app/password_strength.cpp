/*
 * Rates a password as log2 of the alphabet size times an effective length, rounded up. One pass
 * over the bytes notes the character classes seen and lets repeated bytes and steps add less to
 * the length; the resulting bits then select the word and its colour.
 */
#include "app/password_strength.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

enum CharClass { kControl, kUpper, kLower, kDigit, kPunctuation, kSymbol, kDelete, kClassCount };
// Indexed by CharClass, so the order must follow the enum.
constexpr int kClassSize[kClassCount] = {60, 26, 26, 10, 16, 17, 112};

CharClass ClassOf(int c) {      // c is the byte as a signed 8-bit value
  if (c < 32) return kControl;  // bytes 128-255 are negative here
  if (c >= 65 && c <= 90) return kUpper;
  if (c >= 97 && c <= 122) return kLower;
  if (c >= 48 && c <= 57) return kDigit;
  // What is left here is 32-47, as controls and digits are already gone; the order of the tests
  // matters.
  if (c <= 47) return kPunctuation;
  if (c == 127) return kDelete;
  return kSymbol;  // 58-64, 91-96, 123-126
}

}  // namespace

CPasswordStrength RatePassword(const void* password, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(password);
  if (bytes == nullptr) length = 0;
  bool present[kClassCount] = {};
  std::map<int, int> byteCount, stepCount;
  double weight = 1.0;
  double effective = 0.0;
  int previous = 0;
  for (size_t i = 0; i < length; ++i) {
    const int c = static_cast<int8_t>(bytes[i]);  // signed on purpose: the steps below depend on it
    present[ClassOf(c)] = true;
    if (i > 0) {
      auto step = stepCount.find(c - previous);
      // The nth use of a step sets the weight to 1/n, and a new step leaves it unchanged. For
      // "abc" the bytes add 1, 1 and 0.5, so 2.5 * log2(26) gives 12 bits.
      if (step != stepCount.end()) {
        weight = 1.0 / ++step->second;
      } else {
        stepCount.emplace(c - previous, 1);
      }
    }
    auto seen = byteCount.find(c);
    if (seen != byteCount.end()) {
      effective += weight / ++seen->second;
    } else {
      byteCount.emplace(c, 1);
      effective += weight;
    }
    previous = c;
  }
  int alphabet = 0;
  for (int k = 0; k < kClassCount; ++k)
    if (present[k]) alphabet += kClassSize[k];

  CPasswordStrength result;
  // An empty password is handled apart because log2(0) times 0 is not a number.
  result.m_nBits = length == 0 ? 0 : static_cast<int>(std::ceil(std::log2(double(alphabet)) * effective));
  const int bits = result.m_nBits;
  char text[32];
  std::snprintf(text, sizeof text, "%ibits", bits);
  result.m_sBitsText = text;
  auto set = [&result](const char* word, int r, int g, int b) {
    result.m_sWord = word;
    result.m_nRed = static_cast<uint8_t>(std::clamp(r, 0, 255));
    result.m_nGreen = static_cast<uint8_t>(std::clamp(g, 0, 255));
    result.m_nBlue = static_cast<uint8_t>(std::clamp(b, 0, 255));
  };
  if (bits < 10) {
    set("Bad", 255, bits, bits);
  } else if (bits < 30) {
    set("Low", 253, 255, bits + 127);
  } else if (bits < 65) {
    int v = std::max(240 - bits, 0);
    set("Medium", v, 255, v);
  } else if (bits < 85) {
    int v = std::max(200 - bits, 0);
    set("good", v, 255, v);
  } else {
    int v = std::max(100 - bits, 0);
    set("Very good", v, 255, v);
  }
  return result;
}
