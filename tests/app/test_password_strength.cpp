/*
 * Runs RatePassword over a fixed table and requires the bits, the text built from them, the rating
 * word and the colour to agree for each password.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/password_strength.h"

TEST(PasswordStrength, RatesBitsWordAndColour) {
  struct Case {
    std::string password;
    int bits;
    const char* word;
    int r, g, b;
  };
  // For "abcd" the effective length 2.83 times log2(26) = 4.70 gives 13.3, rounded up to 14. In
  // the Low rows blue is 127 + bits: 14 gives 141.
  const Case cases[] = {
      {"", 0, "Bad", 255, 0, 0},
      {"a", 5, "Bad", 255, 5, 5},
      {"aaaa", 9, "Bad", 255, 9, 9},       // effective length 1 + 1/2 + 1/6 + 1/12
      {"abcd", 14, "Low", 253, 255, 141},  // 1 + 1 + 1/2 + 1/3
      {"zq", 10, "Low", 253, 255, 137},
      {"a\xe9", 13, "Low", 253, 255, 140},  // a byte above 127 adds the control class (60)
      {"\x7f", 7, "Bad", 255, 7, 7},        // delete: 112
      {"Kx9#qW", 38, "Medium", 202, 255, 202},
      {"Kx9#qW2!mZ7&", 73, "good", 127, 255, 127},
      {"Kx9#qW2!mZ7&pL4$vB8@", 102, "Very good", 0, 255, 0},
  };
  for (const auto& c : cases) {
    CPasswordStrength s = RatePassword(c.password);
    EXPECT_EQ(s.m_nBits, c.bits) << c.password;
    EXPECT_EQ(s.m_sBitsText, std::to_string(c.bits) + "bits") << c.password;
    EXPECT_EQ(s.m_sWord, c.word) << c.password;
    EXPECT_EQ(std::vector<int>({s.m_nRed, s.m_nGreen, s.m_nBlue}), std::vector<int>({c.r, c.g, c.b}))
        << c.password;
  }
}
