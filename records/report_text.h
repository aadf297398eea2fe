// Texts that describe records and signed files to people: the full report of one record, the
// one-line status of a signature entry, and the "Signature file info." block of a container (every
// line ends in CR LF). The verdict on a signed file as a whole is records/verdict_summary.h's.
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
// "Time zone: NAME, (GMT difference +H.HH hours).\r\n": the zone's name and its difference to GMT
// in minutes, as a signature's report gives them.
std::string TimeZoneLine(const std::string& zone, int gmtDifference);
// What a signing asks to confirm: the time zone line, the local date of `when`, and the request.
std::string DateCheckText(const std::string& zone, int gmtDifference, time_t when);

// What an entry's verdict says where the entries are shown: the document window's strip, the
// printed report and the verifier page.
inline constexpr const char* kWaitingForSignature = "Waiting for signature";
inline constexpr const char* kSignatureNotValid = "Signature not valid.";
inline constexpr const char* kSignedAsApproved = "Signed as Approved";
inline constexpr const char* kSignedAsNotApproved = "Signed as not Approved";
// The words for one entry: waiting while it is not signed, else not valid where its validity is
// shown in them (`valid` false), else its verdict.
const char* VerdictWords(const CSignatureData& record, bool valid = true);

std::string GetReportText(const CSignatureData& record);
std::string GetStatusLine(const CSignatureData& record);
std::string GetFileInfoText(const CSignatureFile& file);

}  // namespace records
