// The tagged byte form of a signature record and the primitive encodings shared with the signed-file
// container: counted texts, dates, words blocks and byte blocks. All integers little-endian.
//
// A record stream is a leading byte 0, tagged blocks, and a zero tag. The record files *.UCI, *.QVT,
// *.USI, *.SIG and *.PSI are exactly one record stream each; which tags a file carries follows from
// the record's flags (see RecordFileKind below).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "records/byte_stream.h"
#include "records/signature_data.h"

class ILogSink;

// Record stream tags.
enum : uint8_t {
  SIG_END = 0,
  SIG_INFO = 1,
  SIG_HASH = 2,
  SIG_PASSWORDHASH = 4,
  SIG_PRIVATEKEY = 5,
  SIG_SIGNKEY = 6,
  SIG_COMPRESSED = 7,
  SIG_FILESIGKEY = 8,
  SIG_FILEINFOSIGKEY = 9,
  SIG_VALIDITY = 10,
  SIG_EMBEDDED_CERTIFICATE = 11,
  SIG_EXTRAINFO = 12,
};

namespace records {

// Counted text: 1-byte length below 255; else 0xFF and a word below 0xFFFE; else 0xFF, 0xFFFF and
// a dword. The reader also takes 0xFF 0xFFFE followed by a counted text of 16-bit characters and
// converts it to Windows-1252.
void WriteCountedText(COutStream& out, const std::string& text);
std::string ReadCountedText(CInStream& in);

// The local calendar date of a record's time: the day WriteDate stores, a report shows and a
// signature signs. In WebAssembly time_t has 32 bits, and a date after January 2038 (a certificate
// valid to 2099), read as local midnight, arrives wrapped below zero: it is taken as the unsigned
// count of seconds it was.
struct SLocalDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};
SLocalDate LocalDate(time_t t);

// Date: word year, byte month, byte day of the local calendar date; read back as local midnight.
void WriteDate(COutStream& out, time_t t);
time_t ReadDate(CInStream& in);

// Every date of a record is converted with the local time zone. With TZ unset, the C library
// checks the zone file again at each conversion (a file-system call per date, thousands in a large
// signed file); a program calls this at start to name the same zone file in TZ, so that it is read
// once. A TZ that is already set stays as it is.
void PinLocalTimeZone();

// Words block: dword byte length, then the words. The reader truncates a length that is not a
// multiple of 4 to whole words (the extra bytes are consumed).
void WriteWordsBlock(COutStream& out, const uint32_t* words, size_t count);
template <typename Vec>
void WriteWordsBlock(COutStream& out, const Vec& words) {
  WriteWordsBlock(out, words.data(), words.size());
}
CWords ReadWordsBlock(CInStream& in);
CSecureWords ReadSecureWordsBlock(CInStream& in);

// Byte block: dword length, then the bytes.
void WriteByteBlock(COutStream& out, const uint8_t* data, size_t n);
std::vector<uint8_t> ReadByteBlock(CInStream& in);

// The log line for a stream error caught by a reader or writer.
std::string StreamErrorLine(const CStreamError& e);

// ---- record files ----

// What the record files carry; Prepare sets the record's flags for the kind before it is written.
enum class RecordFileKind {
  kCertificateRequest,  // *.UCI: certificate fields and the applicant's password hash
  kCertificate,         // *.QVT: public key, encrypted private key, certification
  kSignatureRequest,    // *.USI: person fields and the applicant's password hash
  kPrivateSignature,    // *.SIG: public key, encrypted private key, certification, company certificate
  kPublicSignature,     // *.PSI: a private signature without private key and password hash
};
// The kind for a file name by its extension (case ignored); false for other extensions.
bool RecordFileKindFromPath(const std::string& path, RecordFileKind& kind);
// Sets m_bIsCertificate and the save flags; for public information also clears the private key and
// the encrypted block.
void PrepareForFileKind(CSignatureData& record, RecordFileKind kind);

// A private signature (*.SIG) as read: a person's record that carries its encrypted private key.
// Any other record given where a private signature is asked for (a *.PSI, a request, a certificate)
// is refused with kNotPrivateSignature, the same words in every front end.
bool IsPrivateSignature(const CSignatureData& record);
inline constexpr char kNotPrivateSignature[] = "This is not a private signature (*.SIG) that can be read.";

// The record stream in memory.
bool WriteRecord(CSignatureData& record, std::vector<uint8_t>& out, ILogSink* log);
bool ReadRecord(CSignatureData& record, const uint8_t* data, size_t size, ILogSink* log);

// A record file read whole; the caller sets m_bIsCertificate for the kind first.
bool ReadRecordFile(const std::string& path, CSignatureData& record, ILogSink* log);
// A record file written all at once (temporary file, flushed, renamed over the target). Files of
// the kinds that carry a private key or a password hash, and records written with either, are
// readable by their owner only (EFileAccess::kOwnerOnly); a *.PSI takes the umask.
// linkRefusal, when given, receives OutputLinkAllowed()'s refusal when path is a link another user
// planted, or OutputTargetAllowed()'s when what is there is no file to replace (and is cleared
// otherwise).
bool WriteRecordFile(const std::string& path, CSignatureData& record, ILogSink* log,
                     std::string* linkRefusal = nullptr);

}  // namespace records
