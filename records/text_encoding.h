// Texts in files are single-byte Windows-1252. These convert at the edges: the 16-bit form met when
// reading old files, and UTF-8 for the command line and other outside text.
#pragma once

#include <cstdint>
#include <string>

namespace records {

// One Windows-1252 byte to its Unicode code point (the five unassigned bytes keep their value).
uint32_t Windows1252ToCodePoint(uint8_t byte);
// A code point to its Windows-1252 byte; false when the set cannot hold it.
bool CodePointToWindows1252(uint32_t codePoint, char& out);
// One UTF-16 code unit to Windows-1252; characters the set cannot hold become '?'.
char Utf16UnitToWindows1252(uint16_t unit);
// Windows-1252 text to UTF-8.
std::string Windows1252ToUtf8(const std::string& text);
// UTF-8 to Windows-1252. False (and out untouched) when a character has no Windows-1252 form or the
// UTF-8 is malformed: such an entry is refused, never silently replaced.
bool Utf8ToWindows1252(const std::string& text, std::string& out);

}  // namespace records
