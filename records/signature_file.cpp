#include "records/log_text.h"
#include "records/signature_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>

#include "installation/installation.h"
#include "progress/log_sink.h"
#include "records/digest.h"
#include "records/embed_pipeline.h"
#include "records/record_stream.h"
#include "records/tag_reader.h"

using namespace records;

CSignatureFile::CSignatureFile() = default;

CSignatureFile::~CSignatureFile() { Reset(); }

void CSignatureFile::Reset() {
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
  m_sEmbeddedSource.clear();
  UntrackFile();
  m_nBytesAfterEnd = 0;
}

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
  if (m_nCertificateID == 0) return nullptr;
  for (const auto& c : m_CertificateList)
    if (c->m_nCertificateID == m_nCertificateID) return c.get();
  return nullptr;
}

// ---- reading ----

bool CSignatureFile::ReadFileInfo(const std::vector<uint8_t>& block, ILogSink* log) {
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
  // Records are read in file order and then put in front of the list, each before the one read
  // before it: the list ends up in the reverse of the file's order. Nothing is reserved from the
  // count; a count beyond the data ends at the end of the data.
  CRecordList read;
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<CSignatureData> record(new (std::nothrow) CSignatureData);
    if (!record) {
      Log(log, certificates ? "Error could not allocate memory for the SIG_FILE_CERTIFICATES file.\r\n"
                            : "Error could not allocate memory for the Signature file.\r\n");
      return false;
    }
    record->m_bIsCertificate = certificates ? 1 : 0;
    // A signature entry is read with the checks that keep a changed length from making another
    // entry of it (see SerializeEntry); certificates answer to the root key.
    if (!(certificates ? record->SerializeData(in, log) : record->SerializeEntry(in, log))) {
      record->Clear();
      Log(log, certificates ? "Error could not Serialize Data for SIG_FILE_CERTIFICATES file. \r\n"
                            : "Error could not Serialize Data for Signature file. \r\n");
      return false;
    }
    read.push_back(std::move(record));
  }
  list.insert(list.begin(), std::make_move_iterator(read.rbegin()), std::make_move_iterator(read.rend()));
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
        result = ReadFileInfo(block, log) && result;
        infoRead = true;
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
        m_bCompress = in.ReadByte() ? 1 : 0;
        m_bEncrypt = in.ReadByte() ? 1 : 0;
        m_bEmbed = in.ReadByte() ? 1 : 0;
        return ETagRead::kNext;
      case SIG_FILE_CERTIFICATES:
        return ReadRecordList(in, m_CertificateList, true, log) ? ETagRead::kNext : ETagRead::kStop;
      case SIG_FILE_SIGNATURES: {
        if (!ReadRecordList(in, m_SignatureList, false, log)) return ETagRead::kStop;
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
  return ended && result;
}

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
    if (m_nFormatVersion > kFormatVersion) {
      Log(log, "Error this file is created by a newer version of the software. Please download it from " +
                   installation::WebAddress());
      return false;
    }
    if (in.ReadByte() == kHeaderMarker) {
      m_dwEmbeddedSize = in.ReadDword();
      m_dwBodyOffset = in.ReadDword();
      m_dwHeaderSize = in.ReadDword();
      if (m_dwEmbeddedSize != 0 && m_dwBodyOffset != 0) in.Seek(m_dwBodyOffset);
    } else {
      in.Seek(0);  // no header: the first byte was the body's leading byte
    }
    bool ok = ReadBody(in, log);
    m_nBytesAfterEnd = in.Remaining();
    return ok;
  } catch (const CStreamError& e) {
    Log(log, StreamErrorLine(e));
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory while reading the Signature file.");
  }
  return false;
}

bool CSignatureFile::LoadFile(const std::string& path, ILogSink* log) {
  CFileInStream in;
  std::string error;
  if (!in.Open(path, &error)) {
    Reset();
    Log(log, "Error could not open file '" + path + "'\r\n " + error.substr(0, 300));
    return false;
  }
  bool ok = Load(in, log);
  m_sEmbeddedSource = path;
  // The very file read stays open: its embedded data is what a later save copies, and its
  // identity is what IsUnchangedOnDisk compares.
  TrackFile(in.TakeDescriptor(), path);
  return ok;
}

// ---- writing ----

bool CSignatureFile::WriteBody(COutStream& out, ILogSink* log) {
  out.WriteByte(0);

  out.WriteByte(SIG_FILE_CERTIFICATES);
  out.WriteDword(static_cast<uint32_t>(m_CertificateList.size()));
  for (auto& c : m_CertificateList) {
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
  m_pFileInfoHash = Digest(info.data(), info.size());
  out.WriteByte(SIG_FILE_INFO);
  WriteByteBlock(out, info.data(), info.size());

  out.WriteByte(SIG_FILE_INFOHASH);
  out.WriteByte(0);
  WriteByteBlock(out, m_pFileInfoHash.data(), m_pFileInfoHash.size());

  if (!m_pFileHash.empty()) {
    out.WriteByte(SIG_FILE_HASH);
    out.WriteByte(0);
    WriteByteBlock(out, m_pFileHash.data(), m_pFileHash.size());
  }

  if (m_bEncrypt) {
    out.WriteByte(SIG_FILE_ENCRYPTION);
    out.WriteWord(m_wKeyCheck);
    out.WriteDword(m_dwOriginalEmbeddedFileSize);
    out.WriteDword(0);
  }

  out.WriteByte(SIG_FILE_END);
  return true;
}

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

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Opens a file the save reads from, with the lines of the container writer.
bool OpenForSave(CFileInStream& in, const std::string& path, ILogSink* log) {
  if (!FileExists(path)) {
    Log(log, "Error file '" + path + "' does not exist.\r\n");
    return false;
  }
  std::string error;
  if (!in.Open(path, &error)) {
    Log(log, "Error could not open file '" + path + "'\r\n " + error.substr(0, 300));
    return false;
  }
  return true;
}

// The document is still as it was when the save opened it: same size, modification and change time.
bool SameFileState(int fd, const struct stat& before) {
  struct stat now;
  return ::fstat(fd, &now) == 0 && now.st_size == before.st_size &&
         now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

// Owns a descriptor opened by the save (never the container's own).
struct SFd {
  int fd = -1;
  ~SFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void CSignatureFile::TrackFile(int fd, const std::string& path) {
  UntrackFile();
  struct stat st;
  if (fd < 0) return;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  m_nDiskFd = fd;
  m_sDiskPath = CanonicalFilePath(path);
  m_identity = {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

void CSignatureFile::UntrackFile() {
  if (m_nDiskFd >= 0) ::close(m_nDiskFd);
  m_nDiskFd = -1;
  m_sDiskPath.clear();
  m_identity = {};
}

bool CSignatureFile::IsUnchangedOnDisk(const std::string& path) const {
  if (m_nDiskFd < 0 || CanonicalFilePath(path) != m_sDiskPath) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == m_identity.dev && st.st_ino == m_identity.ino && st.st_size == m_identity.size &&
         st.st_mtim.tv_sec == m_identity.mtimeSec && st.st_mtim.tv_nsec == m_identity.mtimeNsec &&
         st.st_ctim.tv_sec == m_identity.ctimeSec && st.st_ctim.tv_nsec == m_identity.ctimeNsec;
}

bool CSignatureFile::Save(const std::string& path, ILogSink* log, const std::string& embeddedSource) {
  SSaveOptions options;
  options.embeddedSource = embeddedSource;
  return Save(path, log, options);
}

void CSignatureFile::LogNotSignedDocument(ILogSink* log) const {
  Log(log, "Error the document '" + m_sFilePath +
               "' is not the signed document: its SHA-512 differs from the file hash of the signed file. "
               "It was not embedded and nothing was saved.");
}

bool CSignatureFile::Save(const std::string& path, ILogSink* log, const SSaveOptions& options) {
  m_eLastSaveError = ESaveError::kFile;
  // A damaged entry written again would come back in a writer's form, as some other entry: the
  // fault would be gone, and with it the sign that the file was tampered with.
  for (size_t i = 0; i < m_SignatureList.size(); ++i) {
    if (m_SignatureList[i]->m_sEntryFault.empty()) continue;
    Log(log, m_SignatureList[i]->EntryFaultLine(i));
    Log(log,
        "Error the signed file holds a damaged signature entry, so it is not written again; nothing was "
        "saved.");
    m_eLastSaveError = ESaveError::kDamagedEntry;
    return false;
  }
  m_sLastSaveRefusal.clear();
  if (!OutputLinkAllowed(path, &m_sLastSaveRefusal)) {
    Log(log, "Error " + m_sLastSaveRefusal);
    m_eLastSaveError = ESaveError::kUnsafeLink;
    return false;
  }

  // From here to the rename nobody else edits the file (the caller may hold the lock since reading).
  CEditLock lock;
  if (!CEditLock::HeldByThisProcess(path)) {
    std::string error;
    if (!lock.Acquire(path, &error, options.lockWaitMs)) {
      if (lock.WasBusy()) {
        Log(log, "Error " + error);
        m_eLastSaveError = ESaveError::kBusy;
      } else {
        Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
      }
      return false;
    }
  }
  if (!options.replaceChanged && !m_sDiskPath.empty() && CanonicalFilePath(path) == m_sDiskPath &&
      !IsUnchangedOnDisk(path)) {
    Log(log, "Error the signed file '" + path +
                 "' was changed or replaced by another program since it was read; nothing was saved. Open it "
                 "again and repeat the change.");
    m_eLastSaveError = ESaveError::kChangedOnDisk;
    return false;
  }

  // What goes between the header and the body: a document embedded anew, the embedded data this
  // container already holds, or nothing.
  CFileInStream document;
  const bool embedNew = m_bEmbed && !m_sFilePath.empty() && !HasEmbeddedFile();
  const bool keepEmbedded = !embedNew && HasEmbeddedFile();
  const bool haveHash = m_pFileHash.size() == kDigestSize;
  uint64_t documentLength = 0;
  uint64_t embedded = 0;
  bool encrypt = false;
  SFd opened, documentFd;
  struct stat documentBefore {};
  int keepFd = -1;

  if (embedNew) {
    // The description's path is not covered by any signature: a received file can name any file
    // here. Only the person's own choice, or a document whose hash is the signed one, is embedded.
    if (!haveHash && !options.documentChosen) {
      Log(log, "Error the signed file holds no file hash, so the document '" + m_sFilePath +
                   "' cannot be shown to be the one meant; it was not embedded and nothing was saved.");
      m_eLastSaveError = ESaveError::kDocumentMismatch;
      return false;
    }
    if (!OpenForSave(document, m_sFilePath, log)) return false;
    documentLength = document.Size();
    documentFd.fd = document.TakeDescriptor();
    if (::fstat(documentFd.fd, &documentBefore) != 0) {
      Log(log,
          "Error could not open file '" + m_sFilePath + "'\r\n " + SystemErrorText(errno).substr(0, 300));
      return false;
    }
    encrypt = documentLength != 0 && m_bEncrypt;
    if (encrypt && m_pEmbeddedKey.size() != kKeyMaterialSize) {
      // Without key material the document would be stored in the clear under the encrypted flag.
      Log(log, "Error no valid password");
      Log(log, "Error Could not save Encrypted embedded file.");
      return false;
    }
    embedded = encrypt ? (documentLength + 31) / 32 * 32 : documentLength;
    // A document that only the container's description names is read through once before any of
    // its bytes goes anywhere: not even a temporary file holds a document that is not the signed one.
    // The copying pass below hashes again and gives up when the document changed in between.
    if (!options.documentChosen) {
      std::vector<uint8_t> hash(kDigestSize);
      std::string failure;
      const EHashResult result =
          HashFileRange(documentFd.fd, 0, documentLength, hash.data(), failure, options.keepRunning);
      if (result != EHashResult::kDone) {
        Log(log, result == EHashResult::kCancelled
                     ? std::string("Error the save was cancelled; nothing was saved.")
                     : "Error during Embedding file.\r\n " + failure.substr(0, 300));
        Log(log,
            encrypt ? "Error Could not save Encrypted embedded file." : "Error Could not save embedded file");
        return false;
      }
      if (hash != m_pFileHash) {
        LogNotSignedDocument(log);
        m_eLastSaveError = ESaveError::kDocumentMismatch;
        return false;
      }
    }
  } else if (keepEmbedded) {
    // The bytes the container holds, from the file they were read from, as they are.
    if (options.embeddedSource.empty() && m_nDiskFd >= 0) {
      keepFd = m_nDiskFd;
    } else {
      std::string source = !options.embeddedSource.empty() ? options.embeddedSource
                           : !m_sEmbeddedSource.empty()    ? m_sEmbeddedSource
                                                           : path;
      CFileInStream probe;
      if (!OpenForSave(probe, source, log)) return false;
      opened.fd = probe.TakeDescriptor();
      keepFd = opened.fd;
    }
    embedded = m_dwEmbeddedSize;
    struct stat st;
    if (::fstat(keepFd, &st) != 0 ||
        static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(m_dwHeaderSize) + embedded) {
      Log(log, "Error unexpected end of file.");
      Log(log, "Error Could not save embedded file");
      return false;
    }
  }
  if (embedded + kHeaderSize > UINT32_MAX) {
    Log(log, "Error file '" + m_sFilePath + "' is too large to embed.\r\n");
    return false;
  }

  CAtomicFileOutStream out;
  std::string error;
  if (!out.Open(path, &error)) {
    Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
    if (out.LinkRefused()) {  // a link planted since the check above
      m_sLastSaveRefusal = error;
      m_eLastSaveError = ESaveError::kUnsafeLink;
    }
    return false;
  }

  // The header fields change only when the save succeeds.
  const uint32_t oldEmbedded = m_dwEmbeddedSize, oldBody = m_dwBodyOffset, oldHeader = m_dwHeaderSize,
                 oldOriginal = m_dwOriginalEmbeddedFileSize;
  const std::vector<uint8_t> oldHash = m_pFileHash;
  auto restore = [&] {
    if (!haveHash) m_pFileHash = oldHash;
    m_dwEmbeddedSize = oldEmbedded;
    m_dwBodyOffset = oldBody;
    m_dwHeaderSize = oldHeader;
    m_dwOriginalEmbeddedFileSize = oldOriginal;
  };
  m_dwEmbeddedSize = static_cast<uint32_t>(embedded);
  m_dwHeaderSize = embedded ? kHeaderSize : 0;
  m_dwBodyOffset = embedded ? kHeaderSize + static_cast<uint32_t>(embedded) : 0;
  if (encrypt) m_dwOriginalEmbeddedFileSize = static_cast<uint32_t>(documentLength);

  try {
    out.WriteByte(m_nFormatVersion);
    out.WriteByte(kHeaderMarker);
    out.WriteDword(m_dwEmbeddedSize);
    out.WriteDword(m_dwBodyOffset);
    out.WriteDword(m_dwHeaderSize);
    if (embedNew) {
      // One read of the document gives the bytes written and their hash (see embed_pipeline.h).
      const uint8_t none = 0;
      std::vector<uint8_t> hash = Digest(&none, 0);
      if (documentLength != 0) {
        SEmbedJob job;
        job.documentFd = documentFd.fd;
        job.length = documentLength;
        job.keyMaterial = encrypt ? m_pEmbeddedKey.data() : nullptr;
        job.keepRunning = options.keepRunning;
        std::string failure;
        EEmbedResult result = EmbedDocument(job, out, hash.data(), log, failure);
        if (result != EEmbedResult::kDone) {
          Log(log, result == EEmbedResult::kCancelled
                       ? std::string("Error the save was cancelled; nothing was saved.")
                       : "Error during Embedding file.\r\n " + failure.substr(0, 300));
          Log(log, encrypt ? "Error Could not save Encrypted embedded file."
                           : "Error Could not save embedded file");
          restore();
          return false;
        }
      }
      // Bytes read while another program was changing the file are no document anybody chose.
      if (!SameFileState(documentFd.fd, documentBefore)) {
        Log(log, "Error the document '" + m_sFilePath +
                     "' was changed while it was being embedded. It was not embedded and nothing was saved.");
        restore();
        return false;
      }
      if (!haveHash) {
        SetFileHash(hash.data(), hash.size());  // the person's own document, as embedded
      } else if (hash != m_pFileHash) {
        if (options.documentChosen) {
          LogNotSignedDocument(log);
        } else {
          // It matched when it was checked a moment ago.
          Log(log,
              "Error the document '" + m_sFilePath +
                  "' was changed while it was being embedded. It was not embedded and nothing was saved.");
        }
        m_eLastSaveError = ESaveError::kDocumentMismatch;
        restore();
        return false;
      }
    } else if (keepEmbedded) {
      out.CopyFrom(keepFd, oldHeader, embedded);
    }
    if (options.beforeBody && !options.beforeBody()) {
      m_eLastSaveError = ESaveError::kRefused;
      restore();
      return false;
    }
    if (!WriteBody(out, log)) {
      restore();
      return false;
    }
  } catch (const CStreamError& e) {
    Log(log, "Error during Embedding file.\r\n " + std::string(e.what()).substr(0, 300));
    if (keepEmbedded) Log(log, "Error Could not save embedded file");
    restore();
    return false;
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory while writing the Signature file.");
    restore();
    return false;
  }
  if (!out.Commit(&error)) {
    Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
    restore();
    return false;
  }
  m_sEmbeddedSource = embedded ? path : std::string();
  // The new file becomes the one this container stands for (and the source of its embedded data).
  TrackFile(out.TakeCommittedDescriptor(), path);
  m_eLastSaveError = ESaveError::kNone;
  return true;
}

std::string SafeBaseName(const std::string& name, const std::string& fallback) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string clean;
  clean.reserve(base.size());
  for (char c : base) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    clean += c;
  }
  // Leading and trailing blanks and dots make names that look like something else.
  size_t first = clean.find_first_not_of(" .");
  if (first == std::string::npos) return fallback;
  size_t last = clean.find_last_not_of(' ');
  clean = clean.substr(first, last - first + 1);
  constexpr size_t kMaxName = 255;
  if (clean.size() > kMaxName) {
    size_t dot = clean.rfind('.');
    std::string ext = (dot != std::string::npos && clean.size() - dot <= 16) ? clean.substr(dot) : "";
    clean = clean.substr(0, kMaxName - ext.size()) + ext;
  }
  return clean;
}

std::string PathInFolder(const std::string& folder, const std::string& prefix, const std::string& name) {
  std::string base = SafeBaseName(prefix + SafeBaseName(name));
  if (folder.empty()) return base;
  return folder.back() == '/' ? folder + base : folder + "/" + base;
}
