// The comment text of a signed file: one free text that grows by entries of a name-and-date line,
// the comment as typed and a line of 22 hyphens. It is not signed and no hash covers it.
#pragma once

#include <string>

namespace comments {

// text with one more entry, each piece joined as a log line is (a CR LF in front of each piece
// when the text is not empty; a text above 20,479 characters loses its first 512 first).
// date: "%Y-%m-%d".
std::string AddEntry(const std::string& text, const std::string& name, const std::string& date,
                     const std::string& comment);

}  // namespace comments
