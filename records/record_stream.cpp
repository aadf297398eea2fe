/*
 * Turns signature and certificate records into a tagged byte stream and back, and reads and saves
 * the files that hold them. Writing lays out the information block first, because its hash goes
 * ahead of it in the stream, and closes each record with SIG_END. Reading acts on each tag as it
 * comes, parses the information block from a memory stream of its own and recurses once for an
 * embedded certificate. The low-level helpers throw CStreamError, which the SerializeData entry
 * points turn into a log line and a false result.
 */
#include "records/record_stream.h"
#include "records/log_text.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>

#include "progress/log_sink.h"
#include "records/digest.h"
#include "records/huffman.h"
#include "records/private_key.h"
#include "records/tag_reader.h"
#include "records/text_encoding.h"

namespace records {
namespace {

[[noreturn]] void EndOfData() { throw CStreamError(CStreamError::kEndOfData, "unexpected end of data"); }

// A length prefix of a counted text; wide is set when the 16-bit marker was met.
uint64_t ReadTextLength(CInStream& in, bool& wide) {
  wide = false;
  uint8_t b = in.ReadByte();
  // One byte holds lengths up to 254; 0xFF announces a word. So 05 means 5, and FF 2C 01 means
  // 300.
  if (b < 0xFF) return b;
  uint16_t w = in.ReadWord();
  // The marker is followed by a fresh length that counts 16-bit units: FF FE FF 05 is a wide text
  // of five units.
  if (w == 0xFFFE) {
    wide = true;
    b = in.ReadByte();
    if (b < 0xFF) return b;
    w = in.ReadWord();
    if (w == 0xFFFE) EndOfData();  // a second marker: not a text
  }
  // A word of 0xFFFF announces a dword.
  if (w < 0xFFFF) return w;
  return in.ReadDword();
}

template <typename Vec>
Vec ReadWordsInto(CInStream& in) {
  uint32_t bytes = in.ReadDword();
  // The claimed length is held against the bytes that are left before anything is allocated, so a
  // false length cannot ask for a huge buffer.
  if (bytes > in.Remaining()) EndOfData();
  Vec words(bytes / 4);
  if (!words.empty()) in.Read(words.data(), words.size() * 4);
  // Odd bytes after the last full word are passed over to keep the stream in step: a length of 10
  // gives two words and skips 2 bytes.
  in.Skip(bytes % 4);
  // The file is little-endian; so is every platform this builds for.
  static_assert(std::endian::native == std::endian::little);
  return words;
}

// The record keeps its counts as int, so a size beyond INT_MAX is treated like truncated data
// instead of turning negative.
int CheckedInt(size_t n) {
  if (n > static_cast<size_t>(INT_MAX)) EndOfData();
  return static_cast<int>(n);
}

}  // namespace

void WriteCountedText(COutStream& out, const std::string& text) {
  size_t n = text.size();
  // The word form stops at 65533, because a word of 0xFFFE would be read back as the wide-text
  // marker. A text of 65534 bytes therefore takes the dword form: FF FF FF FE FF 00 00.
  if (n < 0xFF) {
    out.WriteByte(static_cast<uint8_t>(n));
  } else if (n < 0xFFFE) {
    out.WriteByte(0xFF);
    out.WriteWord(static_cast<uint16_t>(n));
  } else {
    out.WriteByte(0xFF);
    out.WriteWord(0xFFFF);
    out.WriteDword(static_cast<uint32_t>(n));
  }
  if (n) out.Write(text.data(), n);
}

std::string ReadCountedText(CInStream& in) {
  bool wide = false;
  uint64_t n = ReadTextLength(in, wide);
  if (!wide) {
    if (n > in.Remaining()) EndOfData();
    std::string text(static_cast<size_t>(n), '\0');
    if (n) in.Read(text.data(), static_cast<size_t>(n));
    return text;
  }
  // Each unit takes two bytes, so a count above half of what is left cannot be true; this is
  // tested before the text is reserved.
  if (n > in.Remaining() / 2) EndOfData();
  std::string text;
  text.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) text += Utf16UnitToWindows1252(in.ReadWord());
  return text;
}

SLocalDate LocalDate(time_t t) {
#if defined(__EMSCRIPTEN__)
  // A wrapped date's day is found with the zone's offset, and half a day to spare for summer time.
  if (t < 0) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // ReadDate yields local midnight, so the extra 43200 seconds put the sum near noon, where an
    // hour between today's offset and that date's cannot change the day. In UTC, t = -1 becomes
    // 4294967295 and gives day 49710.
    const int64_t days = (static_cast<int64_t>(static_cast<uint32_t>(t)) + local.tm_gmtoff + 43200) / 86400;
    // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
    const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // The year within the era, with leap days taken out first: doe 38693 gives 105.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // The year starts in March here, so a leap day falls at its end and the month formula needs no
    // special case. The example gives doy 343 and mp 11.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    // Back to calendar months; January and February belong to the following year, hence the added
    // one below. The example ends as 2106-02-07.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (month <= 2)), static_cast<int>(month),
            static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
  }
#endif
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday};
}

// Stores the local calendar day in four bytes: year as a word, then month and day. The time of day
// is dropped.
void WriteDate(COutStream& out, time_t t) {
  const SLocalDate date = LocalDate(t);
  out.WriteWord(static_cast<uint16_t>(date.year));
  out.WriteByte(static_cast<uint8_t>(date.month));
  out.WriteByte(static_cast<uint8_t>(date.day));
}

time_t ReadDate(CInStream& in) {
  struct tm tmv {};
  tmv.tm_year = in.ReadWord() - 1900;
  tmv.tm_mon = in.ReadByte() - 1;
  tmv.tm_mday = in.ReadByte();
  // Lets mktime find out whether summer time applies; a 0 would move summer dates off midnight.
  // mktime also normalises fields out of range, so month 13 becomes January of the next year.
  tmv.tm_isdst = -1;
  return mktime(&tmv);
}

// The last argument keeps a TZ that is already set; the default is filled in only when there is
// none.
void PinLocalTimeZone() { setenv("TZ", ":/etc/localtime", 0); }

void WriteWordsBlock(COutStream& out, const uint32_t* words, size_t count) {
  // The prefix counts bytes, not words: 64 words are announced as 256.
  out.WriteDword(static_cast<uint32_t>(count * 4));
  for (size_t i = 0; i < count; ++i) out.WriteDword(words[i]);
}

CWords ReadWordsBlock(CInStream& in) { return ReadWordsInto<CWords>(in); }
CSecureWords ReadSecureWordsBlock(CInStream& in) { return ReadWordsInto<CSecureWords>(in); }

void WriteByteBlock(COutStream& out, const uint8_t* data, size_t n) {
  out.WriteDword(static_cast<uint32_t>(n));
  if (n) out.Write(data, n);
}

std::vector<uint8_t> ReadByteBlock(CInStream& in) { return in.ReadBytes(in.ReadDword()); }

std::string StreamErrorLine(const CStreamError& e) {
  if (e.GetKind() == CStreamError::kEndOfData) return "Error unexpected end of file.";
  return std::string("Error reading or writing file. ") + e.what();
}

// ---- record files ----

bool RecordFileKindFromPath(const std::string& path, RecordFileKind& kind) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, so "a.sig/file" has no extension. On
  // false, kind is left as it was.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  // toupper is undefined for negative values, which a plain char above 0x7F may have.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ext == "UCI")
    kind = RecordFileKind::kCertificateRequest;
  else if (ext == "QVT")
    kind = RecordFileKind::kCertificate;
  else if (ext == "USI")
    kind = RecordFileKind::kSignatureRequest;
  else if (ext == "SIG")
    kind = RecordFileKind::kPrivateSignature;
  else if (ext == "PSI")
    kind = RecordFileKind::kPublicSignature;
  else
    return false;
  return true;
}

// Sets the flags that WriteRecordStream goes by, so it has to run before the record is written.
// Requests keep the password hash beside the key, certificates and private signatures keep the key
// alone, and public signatures keep neither.
void PrepareForFileKind(CSignatureData& record, RecordFileKind kind) {
  switch (kind) {
    case RecordFileKind::kCertificateRequest:
    case RecordFileKind::kSignatureRequest:
      record.m_bIsCertificate = kind == RecordFileKind::kCertificateRequest;
      record.m_bSavePasswordHash = 1;
      record.m_bSavePrivateKey = 1;
      break;
    case RecordFileKind::kCertificate:
    case RecordFileKind::kPrivateSignature:
      record.m_bIsCertificate = kind == RecordFileKind::kCertificate;
      record.m_bSavePasswordHash = 0;
      record.m_bSavePrivateKey = 1;
      break;
    case RecordFileKind::kPublicSignature:
      record.m_bIsCertificate = 0;
      record.m_bSavePasswordHash = 0;
      // This flag keeps the encrypted block out of the file: ClearPrivateKey leaves
      // m_pPrivateKeyBuff in place, as DecryptPrivateKey relies on.
      record.m_bSavePrivateKey = 0;
      record.ClearPrivateKey();
      break;
  }
}

// Judged by the encrypted block alone; a plain key that is loaded but not yet wrapped does not
// count.
bool IsPrivateSignature(const CSignatureData& record) {
  return record.m_bIsCertificate == 0 && !record.m_pPrivateKeyBuff.empty();
}

bool WriteRecord(CSignatureData& record, std::vector<uint8_t>& out, ILogSink* log) {
  CMemoryOutStream stream;
  if (!record.SerializeData(stream, log)) return false;
  // The caller's buffer is replaced only once the whole record has been written.
  out.swap(stream.Data());
  return true;
}

// Fields are stored as their tags are read, so a false result can leave the record partly filled.
bool ReadRecord(CSignatureData& record, const uint8_t* data, size_t size, ILogSink* log) {
  CMemoryInStream stream(data, size);
  return record.SerializeData(stream, log);
}

bool ReadRecordFile(const std::string& path, CSignatureData& record, ILogSink* log) {
  CFileInStream in;
  std::string error;
  if (!in.Open(path, &error)) {
    Log(log, "Error could not open file '" + path + "'\r\n " + error.substr(0, 300));
    return false;
  }
  return record.SerializeData(in, log);
}

namespace {

// A record file is its owner's alone when it is of a kind that carries the encrypted private key or
// the password hash that opens it (*.UCI, *.QVT, *.USI, *.SIG), or when this record is written with
// either, whatever the file is called.
bool IsOwnerOnlyRecordFile(const std::string& path, const CSignatureData& r) {
  RecordFileKind kind;
  if (RecordFileKindFromPath(path, kind) && kind != RecordFileKind::kPublicSignature) return true;
  return (!r.m_pPasswordHASH.empty() && r.m_bSavePasswordHash) ||
         (r.m_bSavePrivateKey && (!r.m_pPrivateKeyBuff.empty() || r.m_bPrivateKeysLoaded));
}

}  // namespace

bool WriteRecordFile(const std::string& path, CSignatureData& record, ILogSink* log,
                     std::string* linkRefusal) {
  CAtomicFileOutStream out;
  std::string error;
  // Emptied at the start, so that text in it afterwards means this call was refused because of a
  // link or its target.
  if (linkRefusal) linkRefusal->clear();
  if (!out.Open(path, &error,
                IsOwnerOnlyRecordFile(path, record) ? EFileAccess::kOwnerOnly : EFileAccess::kShared)) {
    if (linkRefusal && (out.LinkRefused() || out.TargetRefused())) *linkRefusal = error;
    Log(log, "Error could not save file '" + path + "'\r\n " + error.substr(0, 300));
    return false;
  }
  if (!record.SerializeData(out, log)) return false;  // the temporary file goes with `out`
  if (!out.Commit(&error)) {
    Log(log, "Error could not save file '" + path + "'\r\n " + error.substr(0, 300));
    return false;
  }
  return true;
}

}  // namespace records

using namespace records;

// ---- information layouts ----

void CSignatureData::SerializeInfo(COutStream& out) const {
  // The order of the fields and the zero bytes is part of what is hashed and signed. A change here
  // alters the hash of existing records and needs the same change in the reading overload.
  out.WriteByte(0);
  WriteCountedText(out, m_sName);
  WriteCountedText(out, m_sTitle);
  WriteCountedText(out, m_sEmail);
  WriteCountedText(out, m_sContact);
  out.WriteByte(0);
  WriteByteBlock(out, m_pPicture.data(), m_pPicture.size());
  out.WriteByte(0);
  WriteWordsBlock(out, m_pPublicKey);
  out.WriteDword(m_nPublicExponent);
  WriteCountedText(out, m_sCertificateName);
  out.WriteDword(static_cast<uint32_t>(m_nCertificateID));
}

// Mirrors the writing overload step for step; the bytes written as zero are read and ignored
// whatever they hold. The int counts kept beside the picture and the key are refreshed together
// with their vectors.
void CSignatureData::SerializeInfo(CInStream& in) {
  in.ReadByte();
  m_sName = ReadCountedText(in);
  m_sTitle = ReadCountedText(in);
  m_sEmail = ReadCountedText(in);
  m_sContact = ReadCountedText(in);
  in.ReadByte();
  m_pPicture = ReadByteBlock(in);
  m_nPictureSize = CheckedInt(m_pPicture.size());
  in.ReadByte();
  m_pPublicKey = ReadWordsBlock(in);
  m_nKeyWords = CheckedInt(m_pPublicKey.size());
  m_nPublicExponent = in.ReadDword();
  m_sCertificateName = ReadCountedText(in);
  m_nCertificateID = static_cast<int32_t>(in.ReadDword());
}

// Unlike SerializeInfo, this layout starts with the certificate id. A block parsed under the wrong
// m_bIsCertificate would therefore be misread from its second byte on.
void CSignatureData::SerializeCertificateInfo(COutStream& out) const {
  out.WriteByte(0);
  out.WriteDword(static_cast<uint32_t>(m_nCertificateID));
  WriteCountedText(out, m_sCertificateName);
  WriteCountedText(out, m_sCompanyAddress);
  WriteCountedText(out, m_sContact);
  WriteCountedText(out, m_sResponsible);
  WriteCountedText(out, m_sIssuerContact);
  out.WriteByte(0);
  WriteByteBlock(out, m_pPicture.data(), m_pPicture.size());
  out.WriteByte(0);
  WriteWordsBlock(out, m_pPublicKey);
  out.WriteDword(m_nPublicExponent);
}

// Must read the fields in the order the writing overload puts them.
void CSignatureData::SerializeCertificateInfo(CInStream& in) {
  in.ReadByte();
  m_nCertificateID = static_cast<int32_t>(in.ReadDword());
  m_sCertificateName = ReadCountedText(in);
  m_sCompanyAddress = ReadCountedText(in);
  m_sContact = ReadCountedText(in);
  m_sResponsible = ReadCountedText(in);
  m_sIssuerContact = ReadCountedText(in);
  in.ReadByte();
  m_pPicture = ReadByteBlock(in);
  m_nPictureSize = CheckedInt(m_pPicture.size());
  in.ReadByte();
  m_pPublicKey = ReadWordsBlock(in);
  m_nKeyWords = CheckedInt(m_pPublicKey.size());
  m_nPublicExponent = in.ReadDword();
}

void CSignatureData::SerializePrivateKey(COutStream& out) const {
  out.WriteByte(0);
  WriteWordsBlock(out, m_pD);
  size_t half = static_cast<size_t>(m_nHalfWords);
  // One length serves all five parts that follow: 32 words give 128 here and 640 bytes of data.
  out.WriteDword(static_cast<uint32_t>(half * 4));
  // A part with fewer words is filled up with zeros, because the reader takes the same count for
  // each.
  for (const CSecureWords* part : {&m_pP, &m_pQ, &m_pDP, &m_pDQ, &m_pQinv})
    for (size_t i = 0; i < half; ++i) out.WriteDword(i < part->size() ? (*part)[i] : 0);
  out.WriteDword(m_nPublicExponent);
}

void CSignatureData::SerializePrivateKey(CInStream& in) {
  ClearPrivateKey();
  in.ReadByte();
  m_pD = ReadSecureWordsBlock(in);
  m_nPrivateWords = CheckedInt(m_pD.size());
  uint32_t bytes = in.ReadDword();
  // A zero length means that no primes are stored: the five parts stay empty and the record keeps
  // the public exponent it has.
  if (bytes != 0) {
    // Widened to 64 bits, since five times a large dword would wrap and pass the test.
    if (static_cast<uint64_t>(bytes) * 5 > in.Remaining()) EndOfData();
    size_t half = bytes / 4;
    for (CSecureWords* part : {&m_pP, &m_pQ, &m_pDP, &m_pDQ, &m_pQinv}) {
      CSecureWords words(half);
      if (half) in.Read(words.data(), half * 4);
      // Each part carries its own odd bytes, so they are skipped inside the loop.
      in.Skip(bytes % 4);
      part->swap(words);
    }
    m_nHalfWords = CheckedInt(half);
    m_nPublicExponent = in.ReadDword();
  }
  // Set last, so a read that throws on the way never marks the key as loaded.
  m_bPrivateKeysLoaded = 1;
}

// An empty result stands for failure alone, since both layouts begin with a byte and so are never
// empty.
std::vector<uint8_t> CSignatureData::GetInfoBuffer(ILogSink* log) const {
  CMemoryOutStream out;
  try {
    if (m_bIsCertificate)
      SerializeCertificateInfo(out);
    else
      SerializeInfo(out);
  } catch (const std::exception&) {
    Log(log, m_bIsCertificate ? "Error SerializeCertificateInfo failed. " : "Error SerializeInfo failed. ");
    return {};
  }
  return std::move(out.Data());
}

void CSignatureData::ComputeInfoHash() {
  std::vector<uint8_t> block = GetInfoBuffer(nullptr);
  if (block.empty()) {
    // Without a block there is nothing to vouch for, so a stale hash is removed.
    m_pOriginalHASH.clear();
    return;
  }
  m_pOriginalHASH = Digest(block.data(), block.size());
}

// ---- record stream ----

namespace {

void LogInfoTooLarge(uint64_t size, ILogSink* log) {
  Log(log, Format("Error an information block of %llu bytes is larger than a record's information may be "
                  "(%zu bytes); it is neither read nor written.",
                  static_cast<unsigned long long>(size), CSignatureData::kLargestInfoBlock));
}

// Writes one record; nested is true for the certificate inside a signature. The record is changed
// on the way: it gets a fresh information hash, may get its private key wrapped, and may be marked
// as having its extra information signed.
bool WriteRecordStream(CSignatureData& r, COutStream& out, ILogSink* log, bool nested) {
  out.WriteByte(0);
  std::vector<uint8_t> info = r.GetInfoBuffer(log);
  if (info.empty()) {
    Log(log, "Error GetInfo Buffer failed in SerializeData(..)");
    return false;
  }
  // What no reader would take is not written.
  if (info.size() > CSignatureData::kLargestInfoBlock) {
    LogInfoTooLarge(info.size(), log);
    return false;
  }
  // Taken over the very bytes written under SIG_INFO below, which is also what ReadInfoBlock
  // hashes.
  r.m_pOriginalHASH = Digest(info.data(), info.size());

  out.WriteByte(SIG_HASH);
  out.WriteByte(0);
  WriteByteBlock(out, r.m_pOriginalHASH.data(), r.m_pOriginalHASH.size());

  out.WriteByte(SIG_VALIDITY);
  out.WriteByte(0);
  WriteDate(out, r.m_tValidFrom);
  WriteDate(out, r.m_tValidTo);

  // An embedded certificate never carries private material.
  if (!nested && !r.m_pPasswordHASH.empty() && r.m_bSavePasswordHash) {
    out.WriteByte(SIG_PASSWORDHASH);
    out.WriteByte(0);
    WriteByteBlock(out, r.m_pPasswordHASH.data(), r.m_pPasswordHASH.size());
  }

  if (!nested && r.m_bSavePrivateKey && (!r.m_pPrivateKeyBuff.empty() || r.m_bPrivateKeysLoaded)) {
    // A block that is present goes out as it stands; the plain key is wrapped only when there is
    // none. After a change of password hash the old block therefore has to be replaced before
    // writing.
    bool have = !r.m_pPrivateKeyBuff.empty();
    if (!have && !r.m_pPasswordHASH.empty()) {
      if (!WrapPrivateKey(r, log)) return false;
      have = !r.m_pPrivateKeyBuff.empty();
    }
    // Without a password hash no encrypted block can be made: the tag is left out.
    if (have) {
      // No flag byte follows this tag: the length comes at once, and the reader expects it so.
      out.WriteByte(SIG_PRIVATEKEY);
      WriteByteBlock(out, r.m_pPrivateKeyBuff.data(), r.m_pPrivateKeyBuff.size());
    }
  }

  if (!r.m_pSigKey.empty()) {
    out.WriteByte(SIG_SIGNKEY);
    out.WriteByte(r.m_bySignKey);
    WriteWordsBlock(out, r.m_pSigKey);
  }
  if (!r.m_pFileSig.empty()) {
    out.WriteByte(SIG_FILESIGKEY);
    out.WriteByte(0);
    WriteWordsBlock(out, r.m_pFileSig);
  }
  if (!r.m_pFileInfoSig.empty()) {
    out.WriteByte(SIG_FILEINFOSIGKEY);
    // The reader keeps this byte as m_bExtraInfoSigned.
    out.WriteByte(r.m_bExtraInfo ? 1 : 0);
    if (r.m_bExtraInfo) r.m_bExtraInfoSigned = 1;
    WriteWordsBlock(out, r.m_pFileInfoSig);
  }

  out.WriteByte(SIG_INFO);
  WriteByteBlock(out, info.data(), info.size());

  if (!r.m_bIsCertificate && r.m_pCertificate) {
    out.WriteByte(SIG_EMBEDDED_CERTIFICATE);
    // Selects the certificate layout for the nested call, and also ends the recursion, as a
    // certificate fails the test above.
    r.m_pCertificate->m_bIsCertificate = 1;
    // The nested record closes with its own SIG_END, after which the outer record goes on.
    if (!WriteRecordStream(*r.m_pCertificate, out, log, true)) return false;
  }

  if (r.m_bExtraInfo) {
    out.WriteByte(SIG_EXTRAINFO);
    out.WriteByte(0);
    out.WriteDword(static_cast<uint32_t>(r.m_nGMTDifference));
    WriteCountedText(out, r.m_sTimeZone);
  }

  out.WriteByte(SIG_END);
  return true;
}

}  // namespace

// After a false result part of a record may already be in the stream, so the callers here drop
// that stream instead of using it.
bool CSignatureData::SerializeData(COutStream& out, ILogSink* log) {
  try {
    return WriteRecordStream(*this, out, log, false);
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory in SerializeData(..)");
  }
  return false;
}

// What a read found beyond the fields, for judging a signed file's entry.
struct CSignatureData::SReadFacts {
  bool info = false;      // an information block was read
  bool infoExact = true;  // every information block read ended where its layout ends
};

// Shared by both reading entry points. facts is null when the caller does not judge the entry.
bool CSignatureData::ReadStream(CInStream& in, ILogSink* log, SReadFacts* facts) {
  try {
    return ReadRecord(in, log, 0, facts);
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory in SerializeData(..)");
  }
  return false;
}

bool CSignatureData::SerializeData(CInStream& in, ILogSink* log) { return ReadStream(in, log, nullptr); }

// True means only that the record could be read; whether its contents fit together is told by
// m_sEntryFault, which is empty when no test below applies. The tests run in order and the first
// that applies gives the text.
bool CSignatureData::SerializeEntry(CInStream& in, ILogSink* log) {
  SReadFacts facts;
  if (!ReadStream(in, log, &facts)) return false;
  m_sEntryFault.clear();
  const bool fileSig = !m_pFileSig.empty(), infoSig = !m_pFileInfoSig.empty();
  if (!facts.info) {
    m_sEntryFault = "it carries no information block";
  } else if (!facts.infoExact) {
    m_sEntryFault = "the length of its information block runs past the information it holds";
  } else if (m_bIsCertificate && (fileSig || infoSig)) {
    // A company certificate signs no document: such a block is what follows it in the file (the
    // signature entries, say) read as part of it.
    m_sEntryFault = "a company certificate carries a document signature";
  } else if (fileSig != infoSig) {
    m_sEntryFault = "it carries only one of the two document signatures";
  } else if (fileSig && (m_nFileSigWords != m_nKeyWords || m_nFileInfoSigWords != m_nKeyWords)) {
    // The file-information signature's count is named first, then the document signature's. With a
    // key of 64 words both must be 64.
    m_sEntryFault = Format("its document signatures have %i and %i words where its key has %i",
                           m_nFileInfoSigWords, m_nFileSigWords, m_nKeyWords);
  } else if (m_nCertificateID == 0 && !m_pSigKey.empty()) {
    // The demonstration certificate certifies nobody: an id of 0 beside a certification is a
    // certified person's id changed.
    m_sEntryFault = "it names the demonstration certificate but carries a certification";
  }
  return true;
}

bool CSignatureData::ReadInfoBlock(const std::vector<uint8_t>& block, ILogSink* log, SReadFacts* facts) {
  // Hashes the bytes as they came and not a fresh layout of the fields, so bytes beyond the known
  // layout count too. It is set before parsing and stays when parsing fails.
  m_pOriginalHASH = Digest(block.data(), block.size());
  CMemoryInStream in(block);
  try {
    if (m_bIsCertificate)
      SerializeCertificateInfo(in);
    else
      SerializeInfo(in);
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
    return false;
  }
  if (facts) {
    facts->info = true;
    // Once false it stays false, so a later block that fits cannot hide an earlier one. A block of
    // 100 bytes whose layout ends after 96 leaves 4 and clears it.
    facts->infoExact = facts->infoExact && in.Remaining() == 0;
  }
  return true;
}

namespace {

// The signature keys of a record: a flag byte and a block of words, refused when empty.
ETagRead ReadSignatureWords(CInStream& in, CWords& into, int& words, uint8_t& flag, const char* errorLine,
                            ILogSink* log) {
  flag = in.ReadByte();
  CWords read = ReadWordsBlock(in);
  // A block of 1 to 3 bytes holds no full word and is refused as well. The record's former words
  // and count then stay, but the flag is already overwritten.
  if (read.empty()) {
    Log(log, errorLine);
    return ETagRead::kStop;
  }
  into.swap(read);
  words = CheckedInt(into.size());
  return ETagRead::kNext;
}

// The tags of a record stream that fill its fields: the stored hash (unless an information block
// read before it stays in force), the password hash, the private key, the signatures, the
// validity and the extra information. Other tags carry nothing.
ETagRead ReadFieldTag(CSignatureData& r, uint8_t tag, bool infoRead, CInStream& in, ILogSink* log) {
  // Takes the flag byte where the record does not keep it, or not before the block has proved
  // good.
  uint8_t flag = 0;
  switch (tag) {
    case SIG_HASH: {
      std::vector<uint8_t> hash;
      if (ReadSizedBlock(in, CSignatureData::kHashSize, hash,
                         "Error m_pOriginalHASH == NULL in SerializeData(..SIG_HASH)",
                         log) == ETagRead::kStop)
        return ETagRead::kStop;
      // The hash computed from an information block wins in either order: a block read later
      // overwrites the stored hash, and one read earlier keeps it out.
      if (!infoRead) r.m_pOriginalHASH.swap(hash);
      return ETagRead::kNext;
    }
    case SIG_PASSWORDHASH: {
      in.ReadByte();
      const uint32_t n = in.ReadDword();
      if (n != CSignatureData::kHashSize || n > in.Remaining()) {
        // A length beyond the data is reported as a truncated file; another wrong length gets its
        // own line and stops the read.
        if (n > in.Remaining()) EndOfData();
        Log(log, "Error m_pPasswordHASH == NULL in SerializeData(..SIG_PASSWORDHASH)");
        return ETagRead::kStop;
      }
      CSecureBytes hash(n);
      in.Read(hash.data(), n);
      r.m_pPasswordHASH.swap(hash);
      return ETagRead::kNext;
    }
    case SIG_PRIVATEKEY:
      return ReadNonEmptyBlock(in, r.m_pPrivateKeyBuff,
                               "Error m_pPrivateKeyBuff == NULL in SerializeData(..SIG_PRIVATEKEY)", log);
    case SIG_SIGNKEY:
      return ReadSignatureWords(in, r.m_pSigKey, r.m_nSigKeyWords, r.m_bySignKey,
                                "Error m_pSigKey == NULL in SerializeData(..SIG_SIGNKEY)", log);
    case SIG_FILESIGKEY:
      return ReadSignatureWords(in, r.m_pFileSig, r.m_nFileSigWords, flag,
                                "Error m_pFileSig == NULL in SerializeData(..SIG_FILESIGKEY)", log);
    case SIG_FILEINFOSIGKEY: {
      const ETagRead read =
          ReadSignatureWords(in, r.m_pFileInfoSig, r.m_nFileInfoSigWords, flag,
                             "Error m_pFileInfoSig == NULL in SerializeData(..SIG_FILEINFOSIGKEY)", log);
      // Taken over only when the signature block itself was accepted.
      if (read == ETagRead::kNext) r.m_bExtraInfoSigned = flag;
      return read;
    }
    case SIG_VALIDITY:
      in.ReadByte();
      r.m_tValidFrom = ReadDate(in);
      r.m_tValidTo = ReadDate(in);
      return ETagRead::kNext;
    case SIG_EXTRAINFO:
      // The tag's presence alone sets this; the flag byte after it is ignored.
      r.m_bExtraInfo = 1;
      in.ReadByte();
      r.m_nGMTDifference = static_cast<int32_t>(in.ReadDword());
      r.m_sTimeZone = ReadCountedText(in);
      return ETagRead::kNext;
    default:
      // Tags without payload (3, 13 to 255): skipped.
      return ETagRead::kNext;
  }
}

// An information block, plain (SIG_INFO) or compressed (SIG_COMPRESSED, unpacked here): a block or
// an unpacked length beyond kLargestInfoBlock is refused before anything is allocated for it.
ETagRead ReadInfoTag(CInStream& in, bool compressed, std::vector<uint8_t>& info, ILogSink* log) {
  // The length is looked at here and read again by ReadNonEmptyBlock, so the position is kept and
  // restored by the Seek below.
  const uint64_t at = in.Tell();
  if (const uint32_t n = in.ReadDword(); n > in.Remaining()) {
    EndOfData();
  } else if (n > CSignatureData::kLargestInfoBlock) {
    LogInfoTooLarge(n, log);
    return ETagRead::kStop;
  }
  in.Seek(at);
  std::vector<uint8_t> block;
  if (ReadNonEmptyBlock(in, block,
                        compressed ? "Error nInfoBuffSize <= 0 in SerializeData(..SIG_COMPRESSED)"
                                   : "Error nInfoBuffSize <= 0 in SerializeData(..SIG_INFO)",
                        log) == ETagRead::kStop)
    return ETagRead::kStop;
  if (!compressed) {
    info.swap(block);
    return ETagRead::kNext;
  }
  // The compressed form starts with the unpacked length.
  if (block.size() >= 4) {
    // Least significant byte first: 10 27 00 00 is 10000. A block too short for the length skips
    // this test and is refused by HuffmanDecompress.
    const uint32_t unpacked = static_cast<uint32_t>(block[0]) | (static_cast<uint32_t>(block[1]) << 8) |
                              (static_cast<uint32_t>(block[2]) << 16) |
                              (static_cast<uint32_t>(block[3]) << 24);
    if (unpacked > CSignatureData::kLargestInfoBlock) {
      LogInfoTooLarge(unpacked, log);
      return ETagRead::kStop;
    }
  }
  // An unpacked block without bytes counts as a failure too.
  if (!HuffmanDecompress(block.data(), block.size(), info) || info.empty()) {
    Log(log, "Error pDeCompressedInfo == NULL in SerializeData(..SIG_COMPRESSED)");
    return ETagRead::kStop;
  }
  return ETagRead::kNext;
}

}  // namespace

// Reads one record into this object; depth is 0 for the outer record and 1 for its certificate.
// m_bIsCertificate must be right beforehand, as it selects the layout of the information block.
bool CSignatureData::ReadRecord(CInStream& in, ILogSink* log, int depth, SReadFacts* facts) {
  bool result = true;  // an information block that cannot be read fails the record at its end
  bool infoRead = false;
  auto readInfo = [&](const std::vector<uint8_t>& block) {
    // The call stands on the left so that a block is read even after an earlier one failed. The
    // remaining tags are read as well, which brings the stream to the end of the record.
    result = ReadInfoBlock(block, log, facts) && result;
    infoRead = true;
    return ETagRead::kNext;
  };
  const bool ended = ReadTaggedBlocks(in, [&](uint8_t tag) {
    std::vector<uint8_t> block;
    switch (tag) {
      case SIG_INFO:
      case SIG_COMPRESSED:
        if (ReadInfoTag(in, tag == SIG_COMPRESSED, block, log) == ETagRead::kStop) return ETagRead::kStop;
        return readInfo(block);
      case SIG_EMBEDDED_CERTIFICATE: {
        // Limits the recursion to one level, so a file of nested certificates cannot use up the
        // stack.
        if (depth > 0) {
          Log(log,
              "Error an embedded certificate holds another certificate in "
              "SerializeData(..SIG_EMBEDDED_CERTIFICATE)");
          return ETagRead::kStop;
        }
        // When the tag comes twice, the later certificate replaces the earlier one.
        DeleteEmbeddedCertificate();
        std::unique_ptr<CSignatureData> cert(new (std::nothrow) CSignatureData);
        if (!cert) {
          Log(log, "Error m_pCertificate == NULL in SerializeData(..SIG_EMBEDDED_CERTIFICATE)");
          return ETagRead::kStop;
        }
        // Set before reading, since it selects the certificate layout.
        cert->m_bIsCertificate = 1;
        cert->m_bSavePasswordHash = 0;
        // No facts are passed, so the certificate's information block does not count as the
        // signature's own.
        const bool ok = cert->ReadRecord(in, log, depth + 1, nullptr);
        // Stored even when reading it failed; the outer read then stops, and the caller may find a
        // partly filled certificate.
        m_pCertificate = std::move(cert);
        return ok ? ETagRead::kNext : ETagRead::kStop;
      }
      default: return ReadFieldTag(*this, tag, infoRead, in, log);
    }
  });
  // The record is good only if its tags ran to their end and each information block could be
  // parsed.
  return ended && result;
}
