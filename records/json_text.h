// JSON strings of the texts that the front ends report as JSON (verify --json, the verifier page):
// one writer, so that every text leaves as valid UTF-8 and every control character alike as an
// escape.
#pragma once

#include <string>

namespace records {

// A quoted JSON string of text as the files store it (Windows-1252), converted to UTF-8 here, once.
std::string JsonFileText(const std::string& fileText);
// A quoted JSON string of UTF-8 text (the program's own words, paths from the command line). A byte
// that is not part of a well-formed UTF-8 sequence is taken as the Windows-1252 character it would
// be in a file, so that the result is UTF-8 whatever the bytes were.
std::string JsonUtf8(const std::string& utf8);

}  // namespace records
