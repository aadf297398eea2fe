/*
 * Assembles one reply from chunks of any size. Feed is called with received bytes until Complete,
 * then Code and Text give the result; Reset must precede the next reply, as a completed reader
 * takes no bytes. Bytes beyond Feed's return value belong to what follows.
 */
#include "mail/smtp_reply.h"

#include <cstring>

void CSmtpReplyReader::Reset() {
  m_nKept = 0;
  m_nReceived = 0;
  m_nLineLength = 0;
  m_bComplete = false;
  m_nCode = -1;
}

size_t CSmtpReplyReader::Feed(const char* data, size_t size) {
  size_t used = 0;
  while (used < size && !m_bComplete) {
    char c = data[used++];
    ++m_nReceived;
    if (m_nKept < kBufferSize) m_szBuffer[m_nKept++] = c;
    if (c != '\n') {
      // Only four characters are kept, but the length counts on, so the tests below know how many
      // are valid.
      if (m_nLineLength < sizeof(m_szLineStart)) m_szLineStart[m_nLineLength] = c;
      ++m_nLineLength;
      continue;
    }
    // A line ended; without its CR it is a continuation only when "-" follows the code.
    size_t length = m_nLineLength;
    m_nLineLength = 0;
    if (length >= 4 && m_szLineStart[3] == '-') continue;
    m_bComplete = true;
    bool digits = length >= 3;
    for (size_t i = 0; digits && i < 3; ++i) digits = m_szLineStart[i] >= '0' && m_szLineStart[i] <= '9';
    // "250 OK" and a bare "250" give 250; "2500" gives -1.
    if (digits && length >= 4 && m_szLineStart[3] != ' ' && m_szLineStart[3] != '\r') digits = false;
    m_nCode = digits
                  ? (m_szLineStart[0] - '0') * 100 + (m_szLineStart[1] - '0') * 10 + (m_szLineStart[2] - '0')
                  : -1;
  }
  return used;
}

std::string CSmtpReplyReader::Text() const {
  const char* end = static_cast<const char*>(memrchr(m_szBuffer, '\n', m_nKept));
  if (!end) return {m_szBuffer, m_nKept};
  auto length = static_cast<size_t>(end - m_szBuffer);
  if (length > 0 && m_szBuffer[length - 1] == '\r') --length;
  return {m_szBuffer, length};
}
