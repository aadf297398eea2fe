/*
 * Reads and writes the container that holds a signed file's description, hashes, certificates and
 * signature entries. Load resets the object, takes the optional header and hands the stream to
 * ReadBody, which dispatches on tag bytes; WriteBody produces the same tagged blocks.
 * BuildFileInfo and ReadFileInfo share one field order, and the digest of those bytes is the
 * file-information hash that the entries' second signature covers. Stream and memory errors are
 * turned into a log line and false at Load and the SerializeBody functions. Two helpers at the end
 * make file names from untrusted text.
 */
#include "records/signature_file.h"
#include "records/log_text.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>

#include "installation/installation.h"
#include "progress/log_sink.h"
#include "records/digest.h"
#include "records/record_stream.h"
#include "records/tag_reader.h"

using namespace records;

CSignatureFile::CSignatureFile() = default;

CSignatureFile::~CSignatureFile() { Reset(); }

void CSignatureFile::Reset() {
  // Load depends on this covering what a body may leave out: a block missing from the next file
  // must not show a value of the previous one.
  m_pFileHash.clear();
  m_pFileInfoHash.clear();
  m_sFilePath.clear();
  m_sCreated.clear();
  m_sVersion.clear();
  m_sStatus.clear();
  m_sTitle.clear();
  m_sOther.clear();
  m_sProjectID.clear();
  m_sCertificateName.clear();
  m_nCertificateID = 0;
  m_sComments.clear();
  m_sFileName.clear();
  m_dwEmbeddedSize = 0;
  m_dwBodyOffset = 0;
  m_dwHeaderSize = 0;
  m_bEncrypt = 0;
  m_bCompress = 0;
  m_bEmbed = 0;
  m_bEmbeddedForgotten = false;
  m_bHashConfirmed = 1;
  for (auto& r : m_CertificateList) r->Clear();
  for (auto& r : m_SignatureList) r->Clear();
  m_CertificateList.clear();
  m_SignatureList.clear();
  m_bSigned = 0;
  ForgetEmbeddedPassword();
  m_wKeyCheck = 0;
  m_dwOriginalEmbeddedFileSize = 0;
  m_dwReserved = 0;
  m_pSource.reset();
  m_nBytesAfterEnd = 0;
  m_bFileInfoRead = false;
  m_signedState = SSignedState();
}

// The field order and the leading zero byte are part of what is signed: changing either gives
// another digest, and ReadFileInfo must change with it. An empty result means failure, since even
// a description without texts yields the leading byte and the certificate id.
std::vector<uint8_t> CSignatureFile::BuildFileInfo(ILogSink* log) const {
  CMemoryOutStream out;
  try {
    out.WriteByte(0);
    WriteCountedText(out, m_sTitle);
    WriteCountedText(out, m_sProjectID);
    WriteCountedText(out, m_sOther);
    WriteCountedText(out, m_sCreated);
    WriteCountedText(out, m_sVersion);
    WriteCountedText(out, m_sStatus);
    out.WriteDword(static_cast<uint32_t>(m_nCertificateID));
    WriteCountedText(out, m_sCertificateName);
  } catch (const std::exception&) {
    Log(log, "Error could not read information in Signature file.\r\n");
    return {};
  }
  return std::move(out.Data());
}

void CSignatureFile::ComputeFullHash() {
  std::vector<uint8_t> block = BuildFileInfo(nullptr);
  // When the block cannot be built, the previous hash stays in place.
  if (block.empty()) return;
  m_pFileInfoHash = Digest(block.data(), block.size());
}

void CSignatureFile::SetFileHash(const uint8_t* hash, size_t length) {
  if (hash)
    m_pFileHash.assign(hash, hash + length);
  else
    m_pFileHash.clear();
  m_bHashConfirmed = 1;
}

CSignatureData* CSignatureFile::SigningCertificate() const {
  // Id 0 is never looked up, even if the list holds a record with that id.
  if (m_nCertificateID == 0) return nullptr;
  // The first match wins, so the list's order decides between certificates with equal ids. The
  // record stays owned by the list, and the pointer is good only as long as it is there.
  for (const auto& c : m_CertificateList)
    if (c->m_nCertificateID == m_nCertificateID) return c.get();
  return nullptr;
}

// ---- reading ----

bool CSignatureFile::ReadFileInfo(const std::vector<uint8_t>& block, ILogSink* log) {
  // Digested from the bytes as stored, not from the parsed fields, and before parsing, so the hash
  // is set even when the texts cannot be read.
  m_pFileInfoHash = Digest(block.data(), block.size());
  CMemoryInStream in(block);
  try {
    in.ReadByte();
    m_sTitle = ReadCountedText(in);
    m_sProjectID = ReadCountedText(in);
    m_sOther = ReadCountedText(in);
    m_sCreated = ReadCountedText(in);
    m_sVersion = ReadCountedText(in);
    m_sStatus = ReadCountedText(in);
    m_nCertificateID = static_cast<int32_t>(in.ReadDword());
    m_sCertificateName = ReadCountedText(in);
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
    Log(log, "Error could not read information in Signature file.\r\n");
    return false;
  }
  return true;
}

bool CSignatureFile::ReadRecordList(CInStream& in, CRecordList& list, bool certificates, ILogSink* log) {
  uint32_t count = in.ReadDword();
  // Signature entries keep the file's order, so that a load and a save give back the same bytes and
  // the head of the list stays the entry added last. Certificates are put in front of the list, each
  // before the one read before it (the reverse of the file's order), as they always were: which of
  // two certificates with one id is found first depends on it. Nothing is reserved from the count;
  // a count beyond the data ends at the end of the data.
  CRecordList read;
  // Records gather in `read` and join the list only after the last one succeeds, so a failure
  // halfway leaves the list unchanged.
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<CSignatureData> record(new (std::nothrow) CSignatureData);
    if (!record) {
      Log(log, certificates ? "Error could not allocate memory for the SIG_FILE_CERTIFICATES file.\r\n"
                            : "Error could not allocate memory for the Signature file.\r\n");
      return false;
    }
    // Set before reading because the layout of the information block and the checks on the entry
    // depend on the kind of record.
    record->m_bIsCertificate = certificates ? 1 : 0;
    // Read with the checks that keep a changed length from making another record of it, or from
    // taking the records after it in (see SerializeEntry).
    if (!record->SerializeEntry(in, log)) {
      record->Clear();
      Log(log, certificates ? "Error could not Serialize Data for SIG_FILE_CERTIFICATES file. \r\n"
                            : "Error could not Serialize Data for Signature file. \r\n");
      return false;
    }
    read.push_back(std::move(record));
  }
  // Certificates stored as A, B become B, A in the list, while signature entries A, B stay A, B.
  // Both go in front of what the list already holds.
  if (certificates)
    list.insert(list.begin(), std::make_move_iterator(read.rbegin()), std::make_move_iterator(read.rend()));
  else
    list.insert(list.begin(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  return true;
}

bool CSignatureFile::ReadBody(CInStream& in, ILogSink* log) {
  bool result = true;  // a description block that cannot be read fails the body at its end
  bool infoRead = false;
  const bool ended = ReadTaggedBlocks(in, [&](uint8_t tag) {
    std::vector<uint8_t> block;
    switch (tag) {
      case SIG_FILE_INFO:
        if (ReadNonEmptyBlock(in, block, "Error in SIG_FILE_INFO nInfoBuffSize<= 0\r\n", log) ==
            ETagRead::kStop)
          return ETagRead::kStop;
        // ReadFileInfo stands on the left so that it runs even after an earlier failure. A bad
        // description does not stop the loop: the blocks after it are still read, and only the
        // final result is false.
        result = ReadFileInfo(block, log) && result;
        // Set even when parsing failed, because the block's digest has been taken; a stored hash
        // that follows must then not replace it.
        infoRead = m_bFileInfoRead = true;
        return ETagRead::kNext;
      case SIG_FILE_HASH:
        return ReadSizedBlock(in, kDigestSize, m_pFileHash, "Could not allocate memory for FileHash", log);
      case SIG_FILE_INFOHASH:
        if (ReadSizedBlock(in, kDigestSize, block, "Could not allocate memory for FileInfoHash", log) ==
            ETagRead::kStop)
          return ETagRead::kStop;
        // The hash of the block as read is the one in force: a description changed after signing
        // no longer matches its signatures.
        if (!infoRead) m_pFileInfoHash.swap(block);
        return ETagRead::kNext;
      case SIG_FILE_DESCRIPTION:
        m_sFilePath = ReadCountedText(in);
        m_sFileName = ReadCountedText(in);
        m_sComments = ReadCountedText(in);
        // Any non-zero byte is taken as 1, so the flags are 0 or 1 from here on.
        m_bCompress = in.ReadByte() ? 1 : 0;
        m_bEncrypt = in.ReadByte() ? 1 : 0;
        m_bEmbed = in.ReadByte() ? 1 : 0;
        return ETagRead::kNext;
      case SIG_FILE_CERTIFICATES:
        return ReadRecordList(in, m_CertificateList, true, log) ? ETagRead::kNext : ETagRead::kStop;
      case SIG_FILE_SIGNATURES: {
        if (!ReadRecordList(in, m_SignatureList, false, log)) return ETagRead::kStop;
        // Waiting signers do not count: with three entries of which one carries both document
        // signatures, signedCount is 1 and the file is signed.
        int signedCount = 0;
        for (const auto& s : m_SignatureList) signedCount += s->HasFileSignatures() ? 1 : 0;
        m_bSigned = signedCount > 0;
        return ETagRead::kNext;
      }
      case SIG_FILE_ENCRYPTION:
        m_wKeyCheck = in.ReadWord();
        m_dwOriginalEmbeddedFileSize = in.ReadDword();
        m_dwReserved = in.ReadDword();
        return ETagRead::kNext;
      default:
        // 4, 8 and unknown tags carry nothing: the tag byte is skipped.
        return ETagRead::kNext;
    }
  });
  // Without a description block the stored full hash stands for nothing that is here: the hash in
  // force is the one of the empty description, so signatures that cover a description fail.
  if (!infoRead) ComputeFullHash();
  return ended && result;
}

// Reads from the stream's current position and expects no header. Unlike Load it does not reset
// first, so fields whose block is absent keep their values and records are added to the lists.
bool CSignatureFile::SerializeBody(CInStream& in, ILogSink* log) {
  try {
    return ReadBody(in, log);
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory while reading the Signature file.");
  }
  return false;
}

bool CSignatureFile::Load(CInStream& in, ILogSink* log) {
  Reset();
  try {
    in.Seek(0);
    m_nFormatVersion = in.ReadByte();
    // Checked before anything else is interpreted, since a newer layout could not be read
    // correctly. The object stays as Reset left it apart from the version.
    if (m_nFormatVersion > kFormatVersion) {
      Log(log, "Error this file is created by a newer version of the software. Please download it from " +
                   installation::WebAddress());
      return false;
    }
    // The second byte tells the two forms apart. With a header, the version, the marker and three
    // 32-bit values take 1 + 1 + 12 = 14 bytes.
    if (in.ReadByte() == kHeaderMarker) {
      m_dwEmbeddedSize = in.ReadDword();
      m_dwBodyOffset = in.ReadDword();
      m_dwHeaderSize = in.ReadDword();
      // The body lies behind the embedded data when there is any. If the size or the offset is 0,
      // there is no jump and the body is read right after the header, at byte 14.
      if (m_dwEmbeddedSize != 0 && m_dwBodyOffset != 0) in.Seek(m_dwBodyOffset);
    } else {
      in.Seek(0);  // no header: the first byte was the body's leading byte
    }
    bool ok = ReadBody(in, log);
    // Must follow ReadBody, which leaves the stream where the body ended. This and the next step
    // also run when ReadBody returns false, but an exception skips both.
    m_nBytesAfterEnd = in.Remaining();
    RememberSignedState();
    return ok;
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory while reading the Signature file.");
  }
  return false;
}

bool CSignatureFile::Load(std::shared_ptr<const IByteSource> source, ILogSink* log) {
  if (!source) {
    Reset();
    return false;
  }
  CSourceInStream in(*source);
  const bool ok = Load(in, log);
  // Stored only now because the Load above calls Reset, which would drop it. It is kept after a
  // failed load too.
  m_pSource = std::move(source);
  return ok;
}

// ---- writing ----

bool CSignatureFile::WriteBody(COutStream& out, ILogSink* log) {
  // In a container without a header this is the first byte, which Load reads as the format
  // version.
  out.WriteByte(0);

  // Without a header this tag is the second byte, the one Load compares with kHeaderMarker. A
  // block put first here must therefore have a tag that differs from the marker.
  out.WriteByte(SIG_FILE_CERTIFICATES);
  out.WriteDword(static_cast<uint32_t>(m_CertificateList.size()));
  for (auto& c : m_CertificateList) {
    // Forces the certificate layout for every record in this list, whatever its flag held.
    c->m_bIsCertificate = 1;
    if (!c->SerializeData(out, log)) {
      Log(log, "Error during load of Certificate \r\n");
      return false;
    }
  }

  out.WriteByte(SIG_FILE_SIGNATURES);
  out.WriteDword(static_cast<uint32_t>(m_SignatureList.size()));
  for (auto& s : m_SignatureList) {
    if (!s->SerializeData(out, log)) {
      Log(log, "Error during load of Signature \r\n");
      return false;
    }
  }

  out.WriteByte(SIG_FILE_DESCRIPTION);
  WriteCountedText(out, m_sFilePath);
  WriteCountedText(out, m_sFileName);
  WriteCountedText(out, m_sComments);
  out.WriteByte(m_bCompress ? 1 : 0);
  out.WriteByte(m_bEncrypt ? 1 : 0);
  out.WriteByte(m_bEmbed ? 1 : 0);

  std::vector<uint8_t> info = BuildFileInfo(log);
  if (info.empty()) {
    Log(log, "Error could not create file info buffer");
    return false;
  }
  // Taken afresh from the bytes written next, so the stored hash always agrees with the stored
  // description. A description edited since signing thus gets a new hash that the old signatures
  // do not match.
  m_pFileInfoHash = Digest(info.data(), info.size());
  out.WriteByte(SIG_FILE_INFO);
  WriteByteBlock(out, info.data(), info.size());

  out.WriteByte(SIG_FILE_INFOHASH);
  out.WriteByte(0);
  WriteByteBlock(out, m_pFileInfoHash.data(), m_pFileInfoHash.size());

  // Without a file hash the whole block is left out, and Load then ends with an empty m_pFileHash.
  if (!m_pFileHash.empty()) {
    out.WriteByte(SIG_FILE_HASH);
    out.WriteByte(0);
    WriteByteBlock(out, m_pFileHash.data(), m_pFileHash.size());
  }

  if (m_bEncrypt) {
    out.WriteByte(SIG_FILE_ENCRYPTION);
    out.WriteWord(m_wKeyCheck);
    out.WriteDword(m_dwOriginalEmbeddedFileSize);
    // The third value is written as 0, not as the m_dwReserved that was read.
    out.WriteDword(0);
  }

  out.WriteByte(SIG_FILE_END);
  return true;
}

// On false, part of the body may already be in the stream, so the caller has to discard that
// output.
bool CSignatureFile::SerializeBody(COutStream& out, ILogSink* log) {
  try {
    return WriteBody(out, log);
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory while writing the Signature file.");
  }
  return false;
}

// Reduces a name to its last path component, with both slash kinds as separators: "a/b\c.txt"
// gives "c.txt".
std::string SafeBaseName(const std::string& name, const std::string& fallback) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string clean;
  clean.reserve(base.size());
  for (char c : base) {
    // Without the unsigned type, bytes from 0x80 up could be negative where char is signed, and
    // accented letters would be dropped as control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    clean += c;
  }
  // Leading and trailing blanks and dots make names that look like something else.
  size_t first = clean.find_first_not_of(" .");
  // A name such as ".." has nothing left and becomes the fallback. For " ..report.pdf " the first
  // kept character is the "r" and the last the "f", giving "report.pdf".
  if (first == std::string::npos) return fallback;
  size_t last = clean.find_last_not_of(' ');
  clean = clean.substr(first, last - first + 1);
  constexpr size_t kMaxName = 255;
  if (clean.size() > kMaxName) {
    size_t dot = clean.rfind('.');
    // An extension of up to 16 bytes, dot included, survives the cut: 300 bytes ending in ".pdf"
    // become the first 251 plus 4, which is 255. A longer tail after the last dot is treated as
    // part of the name.
    std::string ext = (dot != std::string::npos && clean.size() - dot <= 16) ? clean.substr(dot) : "";
    clean = clean.substr(0, kMaxName - ext.size()) + ext;
  }
  return clean;
}

std::string PathInFolder(const std::string& folder, const std::string& prefix, const std::string& name) {
  // The name is cleaned before the prefix is added: "copy_" with "a/b.txt" gives "copy_b.txt",
  // while joining first would lose the prefix at the slash. The outer call then cleans the prefix
  // and limits the joined length.
  std::string base = SafeBaseName(prefix + SafeBaseName(name));
  if (folder.empty()) return base;
  // "out" and "out/" lead to the same path; an empty folder was answered above with the bare name.
  return folder.back() == '/' ? folder + base : folder + "/" + base;
}
