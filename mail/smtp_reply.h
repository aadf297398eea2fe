// Reader of one SMTP reply: the lines a server sends for one command, ending with the line whose
// code is followed by a blank (RFC 5321 multi-line replies continue with "250-"). The first
// 1024 bytes are kept as the reply text; longer replies are read to their end and cut.
#pragma once

#include <cstddef>
#include <string>

class CSmtpReplyReader {
 public:
  static constexpr size_t kBufferSize = 1024;

  void Reset();
  // Takes received bytes; returns how many belong to this reply (the rest, if any, follows the
  // final line and is not part of it).
  size_t Feed(const char* data, size_t size);
  // True once the final line has ended with a line feed.
  bool Complete() const { return m_bComplete; }
  // True when any byte was received.
  bool Started() const { return m_nReceived > 0; }
  // The final line's three-digit code; -1 while incomplete or when the line has no such code.
  int Code() const { return m_nCode; }
  // The kept bytes up to their last line feed, the CR before it removed; all kept bytes when
  // they hold no line feed.
  std::string Text() const;

 private:
  char m_szBuffer[kBufferSize]{};
  size_t m_nKept = 0;
  size_t m_nReceived = 0;
  char m_szLineStart[4] = {};
  size_t m_nLineLength = 0;
  bool m_bComplete = false;
  int m_nCode = -1;
};
