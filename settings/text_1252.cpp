/*
 * Maps each byte to one UTF-16 unit and back through the records' conversion functions, so a text
 * keeps its length both ways.
 */
#include "settings/text_1252.h"

#include "records/text_encoding.h"

namespace text1252 {

QString ToQString(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes)
    text.append(QChar(static_cast<char16_t>(records::Windows1252ToCodePoint(static_cast<uint8_t>(c)))));
  return text;
}

bool FromQString(const QString& text, std::string& out, QChar* bad) {
  // Built apart and moved out at the end, so a refusal halfway leaves the caller's string as it
  // was.
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (QChar ch : text) {
    char byte;
    if (!records::CodePointToWindows1252(ch.unicode(), byte)) {
      if (bad) *bad = ch;
      return false;
    }
    result.push_back(byte);
  }
  out = std::move(result);
  return true;
}

QString RefusalText(QChar bad) {
  return QString("The character '%1' cannot be stored in this file. Please use another one.").arg(bad);
}

}  // namespace text1252
