// JSON strings of file text and of UTF-8 text: valid UTF-8 whatever the bytes, every control
// character escaped alike.
#include <gtest/gtest.h>

#include <string>

#include "records/json_text.h"

namespace {

TEST(JsonText, FileTextBecomesUtf8OnceAndControlsAreEscaped) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"Hans Stra\xDF"
       "e",
       "\"Hans Straße\""},
      {"\x80 \x97 \xC0\xC9\xD6", "\"€ — ÀÉÖ\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\x1B\x7F", "\"\\n\\r\\t\\u001b\\u007f\""},
      // The five bytes without a character of their own stand for the C1 controls.
      {"\x81\x8D\x8F\x90\x9D", "\"\\u0081\\u008d\\u008f\\u0090\\u009d\""},
  };
  for (const Case& c : cases) EXPECT_EQ(records::JsonFileText(c.in), c.out) << c.in;
}

TEST(JsonText, Utf8StaysAndStrayBytesAreTakenAsFileText) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"Hans Straße € — 😀", "\"Hans Straße € — 😀\""},
      {"\xC2\x85 \xC2\x9F", "\"\\u0085 \\u009f\""},  // C1 controls written in UTF-8
      {"Stra\xDF"
       "e",
       "\"Straße\""},                                  // not UTF-8: a file text's byte
      {"\xE2\x82", "\"â‚\""},                          // a sequence cut short
      {"\xC0\xAF \xED\xA0\x80", "\"À¯ í\xC2\xA0€\""},  // an overlong form and a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(records::JsonUtf8(c.in), c.out) << c.in;
}

}  // namespace
