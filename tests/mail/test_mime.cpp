// MIME encoders, the automatic choice, wrapping, dot-stuffing, the reply reader and the headers
// of a built message.
#include <gtest/gtest.h>

#include "mail/mime_encoding.h"
#include "mail/smtp_message.h"
#include "mail/smtp_reply.h"

using namespace mime;

// The cases sit on both sides of each limit. A line of 77 characters stays 7bit and one of 78
// before a break needs quoted-printable. With 9 of 10 bytes printable the text goes as 8bit, with
// 8 of 10 as base64; likewise two Latin-1 letters among 21 bytes pass as 8bit, but the same two
// among 7 do not.
TEST(MimeChoice, PicksTheEncodingByContent) {
  struct Case {
    const char* name;
    // Two literals are split after \xdf because the e that follows is a hex digit and would be
    // read into the escape. The binary case gives its length, 7, because it holds a zero byte.
    std::string text;
    int expected;
  } cases[] = {
      {"empty", "", kEncoding7bit},
      {"plain ascii", "Hello\r\nWorld\r\n", kEncoding7bit},
      {"77 characters", std::string(77, 'a') + "\r\nb", kEncoding7bit},
      {"78 characters then a break", std::string(78, 'a') + "\r\nb", kEncodingQuotedPrintable},
      {"78 characters as last line", "b\r\n" + std::string(78, 'a'), kEncoding7bit},
      {"latin-1 letters",
       "Gr\xfc\xdf"
       "e aus der Stadt\r\n",
       kEncoding8bit},
      {"short latin-1 text",
       "Gr\xfc\xdf"
       "e\r\n",
       kEncodingBase64},
      {"binary", std::string("\x01\x02\x03\xff\xfe\x00\x10", 7), kEncodingBase64},
      {"9 of 10 printable", std::string(9, 'a') + "\x01", kEncoding8bit},
      {"8 of 10 printable", std::string(8, 'a') + "\x01\x02", kEncodingBase64},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseEncoding(c.text), c.expected) << c.name;
}

TEST(MimeBase64, MatchesTheStandardVectorsAndRoundTrips) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(EncodeBase64(v.first), v.second);
    std::string back;
    ASSERT_TRUE(DecodeBase64(v.second, back));
    EXPECT_EQ(back, v.first);
  }
  std::string bytes;
  // Since 7 and 256 share no factor, 1000 steps pass through all 256 byte values. 1000 is also 3 *
  // 333 + 1, so the last group is padded.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + 3);
  std::string wrapped = EncodeBase64(bytes, 76);
  for (size_t pos = 0; pos < wrapped.size();) {
    size_t end = wrapped.find("\r\n", pos);
    if (end == std::string::npos) end = wrapped.size();
    EXPECT_LE(end - pos, 76u);
    pos = end + 2;
  }
  std::string back;
  ASSERT_TRUE(DecodeBase64(wrapped, back));
  EXPECT_EQ(back, bytes);
  // Data after padding, a group with just six bits, a character outside the alphabet and an
  // incomplete group: each must be refused.
  for (const char* bad : {"Zg=a", "Z===", "Zm9v!", "Z"}) EXPECT_FALSE(DecodeBase64(bad, back)) << bad;
}

TEST(MimeQuotedPrintable, EscapesBreaksAndRoundTrips) {
  EXPECT_EQ(EncodeQuotedPrintable("a=b"), "a=3Db");
  EXPECT_EQ(EncodeQuotedPrintable("caf\xe9\x7f"), "caf=E9=7F");
  // A blank or tab before a break, or at the end of the text, is escaped since mail systems may
  // strip it there.
  EXPECT_EQ(EncodeQuotedPrintable("end \r\nnext\t"), "end=20\r\nnext=09");
  // Lone line breaks are data, not line ends.
  EXPECT_EQ(EncodeQuotedPrintable("a\nb\rc"), "a=0Ab=0Dc");
  // A long line gets soft breaks of at most 76 characters, never inside an escape.
  for (size_t shift = 0; shift < 4; ++shift) {
    std::string text = std::string(70 + shift, 'x') + "=====" + std::string(100, 'y');
    std::string encoded = EncodeQuotedPrintable(text);
    size_t pos = 0;
    while (pos < encoded.size()) {
      size_t end = encoded.find("\r\n", pos);
      if (end == std::string::npos) end = encoded.size();
      std::string line = encoded.substr(pos, end - pos);
      EXPECT_LE(line.size(), 76u) << shift;
      if (end < encoded.size()) {
        EXPECT_EQ(line.back(), '=') << shift;
      }
      // No escape is cut: every '=' but a final soft break has two hex digits after it.
      for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '=') {
          EXPECT_LE(i + 3, line.size()) << shift << " " << line;
        }
      }
      pos = end + 2;
    }
    EXPECT_EQ(DecodeQuotedPrintable(encoded), text) << shift;
  }
}

TEST(MimeWrap, CutsAfterTheLastBreakCharacterWithin76) {
  std::string words;
  // One line of 200 characters: ten words of 6 and twenty of 7, counting their blanks. The last
  // blank within 76 is the 74th character, after word11.
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  std::string wrapped = WrapLines(words + "\r\nshort\r\n");
  size_t first = wrapped.find("\r\n");
  EXPECT_LE(first, 76u);
  EXPECT_EQ(wrapped[first - 1], ' ');
  // Nothing but line breaks is added.
  std::string stripped;
  for (char c : wrapped)
    if (c != '\r' && c != '\n') stripped += c;
  EXPECT_EQ(stripped, words + "short");
  // Without any break character: pieces of exactly 76.
  EXPECT_EQ(WrapLines(std::string(160, 'z')),
            std::string(76, 'z') + "\r\n" + std::string(76, 'z') + "\r\n" + std::string(8, 'z'));
  // Break characters only beyond the first 76: cut after 76.
  EXPECT_EQ(WrapLines(std::string(80, 'z') + " tail").substr(0, 78), std::string(76, 'z') + "\r\n");
}

TEST(MimeDotStuff, DoublesADotAtEveryLineStart) {
  EXPECT_EQ(DotStuff(".a\r\n.\r\nb.c\r\n..d"), "..a\r\n..\r\nb.c\r\n...d");
  // A text part made canonical leaves no lone line break that could hide a terminator.
  int encoding = kEncodingAuto;
  // The encoding is passed by reference and comes back as the choice made. Lone breaks become CR
  // LF here, before stuffing, so the dots after "\n" and "\r" both end up at a line start and get
  // doubled.
  std::string encoded = EncodeData("x\n.\nquit\r.\r", encoding, true);
  EXPECT_EQ(encoding, kEncoding7bit);
  EXPECT_EQ(DotStuff(encoded), "x\r\n..\r\nquit\r\n..\r\n");
}

// A reply ends with the first line that has no '-' after its code, so "250 stray" after "221 Bye"
// is left out. Code -1 has two meanings, told apart by Complete(): the reply is unfinished, or it
// ended without a code, as with "hello".
TEST(SmtpReply, ReadsCodesOfSingleAndMultiLineReplies) {
  struct Case {
    std::vector<std::string> chunks;
    bool complete;
    int code;
    std::string text;
  } cases[] = {
      {{"250 OK\r\n"}, true, 250, "250 OK"},
      {{"25", "0-first\r\n250-sec", "ond\r\n", "250 last\r\n"},
       true,
       250,
       "250-first\r\n250-second\r\n250 last"},
      {{"354\r\n"}, true, 354, "354"},
      {{"hello\r\n"}, true, -1, "hello"},
      {{"250-more to come\r\n"}, false, -1, "250-more to come"},
      {{"25"}, false, -1, "25"},
      {{"221 Bye\r\n250 stray\r\n"}, true, 221, "221 Bye"},
  };
  for (const auto& c : cases) {
    CSmtpReplyReader r;
    r.Reset();
    for (const auto& chunk : c.chunks) r.Feed(chunk.data(), chunk.size());
    EXPECT_EQ(r.Complete(), c.complete) << c.text;
    EXPECT_EQ(r.Code(), c.code) << c.text;
    EXPECT_EQ(r.Text(), c.text);
  }
  // A reply longer than the buffer is read to its end; the kept text is cut at 1024 bytes.
  CSmtpReplyReader r;
  r.Reset();
  std::string longLine = "250-" + std::string(3000, 'x') + "\r\n250 end\r\n";
  // All 3015 bytes count as read although 1024 are kept; otherwise the rest could be taken for the
  // next reply. The end is found in "250 end", far behind the kept part.
  EXPECT_EQ(r.Feed(longLine.data(), longLine.size()), longLine.size());
  EXPECT_EQ(r.Code(), 250);
  EXPECT_EQ(r.Text().size(), CSmtpReplyReader::kBufferSize);
}

TEST(SmtpMessageHeaders, OrderDateAndRebuild) {
  CSmtpMessage m;
  // The zone is written as hours times 100 plus minutes: 100 means one hour ahead, which turns
  // 22:13:20 into 23:13:20 +0100.
  m.SetCreationTime(1700000000, 100);  // 2023-11-14 22:13:20 UTC
  m.SetSender("Ann Sender", "ann@example.com");
  m.SetRecipient("Bob", "bob@example.com");
  m.AddRecipient("", "carl@example.com");
  m.SetSubject("Hi");
  m.AddBody("text");
  std::string text = m.BuildText();
  std::vector<std::string> names;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end - pos);
    if (line.empty()) break;
    if (line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    pos = end + 2;
  }
  std::vector<std::string> expected = {"From",
                                       "To",
                                       "Subject",
                                       "Date",
                                       "Importance",
                                       "X-Mailer",
                                       "X-MSMail-Priority",
                                       "X-Priority",
                                       "MIME-Version",
                                       "Content-Type",
                                       "Content-Transfer-Encoding"};
  EXPECT_EQ(names, expected);
  EXPECT_NE(text.find("From: \"Ann Sender\" <ann@example.com>\r\n"), std::string::npos);
  EXPECT_NE(text.find("To: \"Bob\" <bob@example.com>,\r\n\t<carl@example.com>\r\n"), std::string::npos);
  EXPECT_NE(text.find("Date: Tue, 14 Nov 2023 23:13:20 +0100\r\n"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
                      "7bit\r\n\r\ntext"),
            std::string::npos);

  // Built again: same date; the re-added headers move in front of the four fixed ones.
  m.SetSubject("Again");
  std::string again = m.BuildText();
  EXPECT_NE(again.find("Date: Tue, 14 Nov 2023 23:13:20 +0100\r\n"), std::string::npos);
  EXPECT_EQ(again.find("From:"), 0u);
  // In the first build Importance stood in front of MIME-Version; the second build reverses the
  // two.
  EXPECT_LT(again.find("MIME-Version:"), again.find("Importance:"));

  struct Zone {
    int bias;
    int zone;
    const char* text;
  } zones[] = {{-60, 100, "+0100"}, {300, -500, "-0500"}, {-330, 530, "+0530"}, {0, 0, "-0000"}};
  for (const auto& z : zones) {
    // The bias is UTC minus local time in minutes, so the sign turns: -330 is 5 hours 30 minutes
    // ahead and gives 530.
    EXPECT_EQ(CSmtpMessage::ZoneFromBias(z.bias), z.zone);
    CSmtpMessage d;
    d.SetCreationTime(1700000000, z.zone);
    EXPECT_EQ(d.DateText().substr(d.DateText().size() - 5), z.text);
  }
}

// What happens to outside text depends on its field. A run of breaks in a name, a subject or a
// header value becomes one blank, and quotes and backslashes in a name get a backslash in front.
// The message id loses its break and '>' without a blank. An address or a header name with a break
// drops the whole entry.
TEST(SmtpMessageHeaders, OutsideTextCannotStartAHeader) {
  CSmtpMessage m;
  m.SetSender("Eve\r\nBcc: victim@example.com", "eve@example.com");
  m.SetRecipient("Bob \"the\" \\ boss", "bob@example.com");
  m.AddRecipient("Mallory", "mal@example.com>\r\nBcc: <x@example.com");
  m.SetSubject("Hello\r\nBcc: victim@example.com\n\r\nbody");
  m.m_sMessageID = "id>\r\nX-Evil: 1";
  m.AddHeader("X-Note", "a\r\nX-Evil: 2");
  m.AddHeader("Bad\r\nName", "v");
  m.AddBody("text");
  std::string text = m.BuildText();
  std::string headers = text.substr(0, text.find("\r\n\r\n"));
  // Every header line starts with a known name or a folding tab.
  for (size_t pos = 0; pos <= headers.size();) {
    size_t end = headers.find("\r\n", pos);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(pos, end - pos);
    // Bcc may still occur inside a value, as in the subject; rfind() with position 0 looks at the
    // start of the line alone.
    EXPECT_TRUE(line[0] == '\t' || line.rfind("Bcc", 0) != 0) << line;
    EXPECT_EQ(line.rfind("X-Evil", 0), std::string::npos) << line;
    pos = end + 2;
  }
  EXPECT_NE(headers.find("Subject: Hello Bcc: victim@example.com body\r\n"), std::string::npos);
  EXPECT_NE(headers.find("From: \"Eve Bcc: victim@example.com\" <eve@example.com>"), std::string::npos);
  EXPECT_NE(headers.find("To: \"Bob \\\"the\\\" \\\\ boss\" <bob@example.com>\r\n"), std::string::npos);
  EXPECT_EQ(headers.find("mal@example.com"), std::string::npos);
  EXPECT_NE(headers.find("Message-ID: <idX-Evil: 1>"), std::string::npos);
  EXPECT_NE(headers.find("X-Note: a X-Evil: 2"), std::string::npos);
  EXPECT_EQ(headers.find("Bad"), std::string::npos);
}
