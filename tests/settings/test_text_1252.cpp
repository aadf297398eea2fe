#include <gtest/gtest.h>

#include "settings/text_1252.h"

TEST(Text1252, ConvertsBothWaysAndRefusesWhatItCannotHold) {
  // Plain ASCII, Latin-1 letters and the 0x80..0x9F block (euro sign, quotes, dashes).
  const std::string bytes = "Jo Sm\xE9th \x80 \x93x\x94 \x96 \x9F";
  const QString text = text1252::ToQString(bytes);
  EXPECT_EQ(text, QString::fromUtf8("Jo Sméth € “x” – Ÿ"));
  std::string back;
  ASSERT_TRUE(text1252::FromQString(text, back));
  EXPECT_EQ(back, bytes);

  // The five undefined bytes survive a round trip unchanged.
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  ASSERT_TRUE(text1252::FromQString(text1252::ToQString(undefined), back));
  EXPECT_EQ(back, undefined);

  std::string untouched = "keep";
  QChar bad;
  EXPECT_FALSE(text1252::FromQString(QString::fromUtf8("Jo Ω"), untouched, &bad));
  EXPECT_EQ(untouched, "keep");
  EXPECT_EQ(bad, QChar(0x03A9));
}
