#include <gtest/gtest.h>

#include <algorithm>

#include "installation/installation.h"

// The installation file is compiled in: the salt and moduli must come through whole.
TEST(Installation, ValuesComeThroughWhole) {
  const uint8_t* salt = installation::PasswordSalt();
  EXPECT_TRUE(std::any_of(salt, salt + installation::kPasswordSaltSize, [](uint8_t b) { return b != 0; }));
  EXPECT_EQ(installation::SmtpPassPhrase().size(), 51u);
  // Root moduli are odd and use their top word.
  for (auto [n, words] : {std::pair{installation::RootModulus128(), installation::kRootWords128},
                          std::pair{installation::RootModulus256(), installation::kRootWords256}}) {
    EXPECT_EQ(n[0] & 1u, 1u);
    EXPECT_NE(n[words - 1] & 0x80000000u, 0u);
  }
  EXPECT_FALSE(installation::SubmissionMailbox().empty());
  EXPECT_FALSE(installation::ExampleSmtpServer().empty());
}
