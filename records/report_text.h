// Texts that describe records and signed files to people: the full report of one record, the
// one-line status of a signature entry, and the "Signature file info." block of a container. Every
// line ends in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class CSignatureData;
class CSignatureFile;

namespace records {

// Words (least significant first) as upper-case base-16 text without leading zeros.
std::string HashText(const uint32_t* words, size_t count);
// A byte string read as little-endian words (a 64-byte hash is 16 words).
std::string HashText(const uint8_t* bytes, size_t length);
// The local calendar date as "%Y-%m-%d".
std::string DateText(time_t t);

std::string GetReportText(const CSignatureData& record);
std::string GetStatusLine(const CSignatureData& record);
std::string GetFileInfoText(const CSignatureFile& file);

}  // namespace records
