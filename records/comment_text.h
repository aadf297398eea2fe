// The comment text of a signed file: one free text that grows by entries of a name-and-date line,
// the comment as typed and a line of 22 hyphens. It is not signed and no hash covers it. The one
// rule for the comments screen, the CLI's `comment` and the verifier page.
#pragma once

#include <string>

namespace comments {

// A text above this many characters loses its first kTrimCount characters before a piece is added
// (the comments were first kept in a log view, which trims so).
constexpr size_t kTrimAbove = 0x4FFF;  // 20,479
constexpr size_t kTrimCount = 512;

// text with one more entry, each piece joined as a log line is (a CR LF in front of each piece
// when the text is not empty, then the trim above). date: "%Y-%m-%d".
std::string AddEntry(const std::string& text, const std::string& name, const std::string& date,
                     const std::string& comment);

}  // namespace comments
