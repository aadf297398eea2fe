// Texts in records and files are single-byte Windows-1252; widgets speak Unicode. These convert at
// the edge. A character that Windows-1252 cannot hold is refused, never replaced.
#pragma once

#include <QString>
#include <string>

namespace text1252 {

QString ToQString(const std::string& bytes);
// False (and `out` untouched) when the text holds a character outside Windows-1252; `bad` then
// receives the first such character.
bool FromQString(const QString& text, std::string& out, QChar* bad = nullptr);

// The refusal shown for such an entry.
QString RefusalText(QChar bad);

}  // namespace text1252
