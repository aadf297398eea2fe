// The signed-file container (*.SF): a document's description, its SHA-512 (the file hash), the
// SHA-512 of the signed part of the description (the full hash), optionally the document itself
// (embedded, optionally encrypted), the company certificates that check its signatures, the
// signature entries (signed ones and persons still waited for) and free comments.
//
// File layout: format byte, header marker 8, three dwords (embedded size E, body offset, header
// size), E bytes of embedded data, then the body: leading byte 0, tagged blocks, end tag 0.
//
// The container owns every record in its two lists (newest first) and the key material of the
// embedded document's encryption; records handed to it are always copied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/secure_buffer.h"
#include "records/byte_source.h"
#include "records/byte_stream.h"
#include "records/edit_lock.h"
#include "records/signature_data.h"

class ILogSink;

// Container body tags.
enum : uint8_t {
  SIG_FILE_END = 0,
  SIG_FILE_INFO = 1,
  SIG_FILE_HASH = 2,
  SIG_FILE_INFOHASH = 3,
  SIG_FILE_DESCRIPTION = 5,
  SIG_FILE_CERTIFICATES = 6,
  SIG_FILE_SIGNATURES = 7,
  SIG_FILE_ENCRYPTION = 9,
};

using CRecordList = std::vector<std::unique_ptr<CSignatureData>>;

// How CSignatureFile::Write and Save go.
struct SSaveOptions {
  // m_sFilePath is the document the person named for this very save (the CLI's document argument,
  // the window's chosen file). Only such a document may be embedded while the container has no file
  // hash, and then m_pFileHash becomes the SHA-512 of the bytes embedded, computed as they are
  // written. Any other document (m_sFilePath as a received file tells it) is embedded only when that
  // SHA-512 equals m_pFileHash: it is read through once and checked before any byte of it is written
  // anywhere (a temporary file included), and the copying read checks it again. A document whose SHA-512
  // differs from a file hash that is there is never embedded, chosen or not: the save fails before the rename
  // and nothing is written.
  bool documentChosen = false;
  // Runs after the embedded document is written (and m_pFileHash known), before the body: the place
  // to sign a new container, so that one read of the document gives both the embedded bytes and the
  // hash that is signed. False fails the save (ESaveError::kRefused); nothing is written.
  std::function<bool()> beforeBody;
  // Save only: the file where the embedded data of this container lives, when it is not the
  // container's Source() (the file it was loaded from or last saved to, kept open since then).
  // Empty: that source, or the target file when there is none.
  std::string embeddedSource;
  // Save only: replace the file at the target path even when it is no longer the one this
  // container was loaded from or last saved to (only after the person was asked).
  bool replaceChanged = false;
  // Polled between the pieces of a document being embedded; false cancels the save (nothing is
  // written). Unset: the save runs to its end.
  std::function<bool()> keepRunning;
  // Save only: how long the save waits for the edit lock of the target when this process does not
  // hold it.
  int lockWaitMs = CEditLock::kDefaultWaitMs;
};

// What CSignatureFile::Write reads, and the two steps it leaves to whoever owns the output.
struct SWriteSources {
  // The bytes of the container as last read or written: the embedded data it holds is copied
  // from here, as it is. None: the container's own Source().
  const IByteSource* previous = nullptr;
  // Opens the document to embed anew (m_sFilePath); null, after a line in the log that says why,
  // when it cannot. Asked only when the write embeds a document anew, and only once its rules
  // allow it. It stays open until the write returns.
  std::function<const IByteSource*(ILogSink*)> openDocument;
  // Whether anything that can be a document is at m_sFilePath: a file there, not a device, a FIFO
  // or a folder. A document that only the description names and that is not there is left where it
  // is: the container is written without it, as a save that embeds nothing. Unset: always there.
  std::function<bool()> documentThere;
  // Called when every check has passed, right before the first byte is written; false fails the
  // write (the callee logs why). Unset: nothing to open.
  std::function<bool()> beginOutput;
  // Called after the last byte; false fails the write, which then leaves the container as it was.
  std::function<bool()> endOutput;
};

// Why the last save failed.
enum class ESaveError {
  kNone,
  kFile,              // a file could not be read or written, or a record not serialized
  kDocumentMismatch,  // the document to embed is not the one the file hash names; nothing written
  kChangedOnDisk,     // another program replaced or changed the target since it was read
  kBusy,              // another editor kept the edit lock of the target past the wait
  kRefused,           // SSaveOptions::beforeBody said no
  kUnsafeLink,        // the target is a link another user planted (OutputLinkAllowed); nothing written
  kRefusedTarget,     // what is at the target is no file to replace (OutputTargetAllowed); nothing written
  kDamagedEntry,      // a signature entry or certificate was read in no writer's form: never written again
  kBreaksSignatures,  // the file as written would no longer hold what its signatures cover; nothing written
};

class CSignatureFile {
 public:
  static constexpr uint8_t kFormatVersion = 1;
  static constexpr uint8_t kHeaderMarker = 8;
  static constexpr uint32_t kHeaderSize = 14;
  static constexpr size_t kKeyMaterialSize = 64;

  CSignatureFile();
  virtual ~CSignatureFile();
  CSignatureFile(const CSignatureFile&) = delete;
  CSignatureFile& operator=(const CSignatureFile&) = delete;

  // ---- fields, in declaration order ----
  std::vector<uint8_t> m_pFileHash;      // SHA-512 of the document (64 bytes or empty)
  std::vector<uint8_t> m_pFileInfoHash;  // the full hash: SHA-512 of the file-information block
  std::string m_sFilePath;               // the document's full path when it was signed or chosen
  std::string m_sCreated;
  std::string m_sVersion;
  std::string m_sStatus;
  std::string m_sTitle;
  std::string m_sOther;
  std::string m_sProjectID;
  std::string m_sCertificateName;  // name of the first certificate added
  int32_t m_nCertificateID = 0;    // id of the first certificate added: the signing certificate
  std::string m_sComments;
  // The document's file name as the container tells it. Outside input: build paths from it only
  // through SafeBaseName().
  std::string m_sFileName;
  uint32_t m_dwEmbeddedSize = 0;  // E, the length of the embedded data in the file
  uint32_t m_dwBodyOffset = 0;    // 14 + E when something is embedded
  uint32_t m_dwHeaderSize = 0;    // 14 when something is embedded
  int m_bEncrypt = 0;             // the embedded document is encrypted
  int m_bCompress = 0;            // stored and restored only
  int m_bEmbed = 0;               // the writer embeds the document from m_sFilePath
  int m_bHashConfirmed = 1;       // the document on disk matched m_pFileHash; not stored
  uint8_t m_nFormatVersion = kFormatVersion;
  CRecordList m_CertificateList;              // company certificates, newest first
  CRecordList m_SignatureList;                // signed entries and waiting signers, newest first
  int m_bSigned = 0;                          // at least one signed entry
  CSecureBytes m_pEmbeddedKey;                // key material of the embedded encryption; never stored
  uint16_t m_wKeyCheck = 0;                   // CRC-16 of that key material
  uint32_t m_dwOriginalEmbeddedFileSize = 0;  // document length before encryption
  uint32_t m_dwReserved = 0;

  // ---- description and hashes ----
  // Every text, flag, size, id and the key check to 0/empty, m_bHashConfirmed 1, both hashes, the
  // key material and every record released. Keeps m_nFormatVersion.
  void Reset();
  // The file-information block (the part of the description that document signatures cover);
  // empty on failure, with "Error could not read information in Signature file.\r\n".
  std::vector<uint8_t> BuildFileInfo(ILogSink* log) const;
  // m_pFileInfoHash := SHA-512 of BuildFileInfo().
  void ComputeFullHash();
  // Replaces the file hash and confirms it.
  void SetFileHash(const uint8_t* hash, size_t length);
  // The certificate whose id is m_nCertificateID, or none (also when that id is 0).
  CSignatureData* SigningCertificate() const;

  // ---- reading and writing ----
  // The body alone (leading byte, tags, end tag).
  bool SerializeBody(CInStream& in, ILogSink* log);
  bool SerializeBody(COutStream& out, ILogSink* log);
  // The whole file from a seekable stream positioned anywhere (reads from offset 0). A file whose
  // format byte is above 1 is refused with the newer-version line.
  bool Load(CInStream& in, ILogSink* log);
  // The whole file from a byte source, which the container keeps as Source(): where its embedded
  // data lives (it is read only when the data is exported or copied by a later write).
  bool Load(std::shared_ptr<const IByteSource> source, ILogSink* log);
  // The bytes this container was last read from or written to (none: it came from elsewhere).
  const std::shared_ptr<const IByteSource>& Source() const { return m_pSource; }
  void SetSource(std::shared_ptr<const IByteSource> source) { m_pSource = std::move(source); }

  // Writes the whole container into out: header, embedded data, body. A failure leaves the
  // container's fields as they were (LastSaveError() says why); out then holds a part only and is
  // to be abandoned. No file is touched: sources says where the embedded data comes from.
  //
  // Embedded data: a container that holds embedded data keeps those bytes, copied as they are from
  // sources.previous (or Source()). Otherwise, with m_bEmbed set, the document that
  // sources.openDocument gives is embedded under the rule of SSaveOptions::documentChosen: read
  // once, its hashing, encryption and writing overlapping (records/embed_pipeline.h), in a few MiB
  // of memory whatever its size; a document that changes while it is read (IByteSource::Unchanged)
  // is not embedded and the write fails. A signature entry read in no writer's form
  // (ESaveError::kDamagedEntry) is never written again.
  bool Write(COutStream& out, const SWriteSources& sources, ILogSink* log, const SSaveOptions& options);
  // Whether the next write embeds the document anew (m_bEmbed, a document named, nothing embedded).
  bool EmbedsAnew() const { return m_bEmbed && !m_sFilePath.empty() && !HasEmbeddedFile(); }

  // ---- the file on disk (records/container_file.cpp) ----
  // Opens and reads a *.SF file; the open file becomes Source().
  bool LoadFile(const std::string& path, ILogSink* log);
  // Writes the container (Write) to path all at once: a temporary file ".NAME.quillora-tmp-XXXXXX" in the
  // same folder, locked while it lives, flushed, synced and renamed over path only when everything is
  // written. A failure leaves any file at path as it was (LastSaveError() says why).
  //
  // The save holds the edit lock of path (CEditLock) from its start to the rename, taking it itself
  // unless this process holds it already (a read-modify-write takes it before reading). When path is
  // the file this container was loaded from or last saved to, the save first checks under the lock
  // that the file is still that one (IsUnchangedOnDisk) and refuses otherwise.
  //
  // Embedded data comes from Source(), the file read or last written (kept open since, so a file
  // renamed over it in the meantime does not matter; options.embeddedSource names another), and a
  // document embedded anew from m_sFilePath. Stale temporaries of earlier saves of path that were
  // killed are removed (only those whose lock can be taken). The new file becomes Source().
  bool Save(const std::string& path, ILogSink* log, const SSaveOptions& options);
  bool Save(const std::string& path, ILogSink* log, const std::string& embeddedSource = {});
  // The same with another writer in place of Write (the container session's Save, which adds its
  // own rules): it gets the output, the sources and the options and writes through Write.
  using FWrite =
      std::function<bool(COutStream& out, const SWriteSources& sources, const SSaveOptions& options)>;
  bool Save(const std::string& path, ILogSink* log, const SSaveOptions& options, const FWrite& write);
  // Why the last Save failed (kNone after a success).
  ESaveError LastSaveError() const { return m_eLastSaveError; }
  // After ESaveError::kUnsafeLink or kRefusedTarget: the refusal that names the link or the target
  // (OutputTargetAllowed).
  const std::string& LastSaveRefusal() const { return m_sLastSaveRefusal; }
  // True when path names the file this container was last loaded from (LoadFile) or saved to and
  // that file is still there unchanged: same device and inode, size, modification and change time.
  // An editor that keeps a container for long calls it under the edit lock before it saves (Save
  // does so itself for an in-place save). False when the container came from no file.
  bool IsUnchangedOnDisk(const std::string& path) const;
  // Bytes after the body's end tag in the file last read by Load/LoadFile (a shorter body written
  // over a longer one in place leaves them). Accepted, but no signature covers them.
  uint64_t BytesAfterEnd() const { return m_nBytesAfterEnd; }

  // ---- embedded document (embedded_file.cpp) ----
  // Key material := SHA-512 of the password; m_wKeyCheck := its CRC-16.
  void SetEmbeddedPassword(const std::string& password);
  // Empty password: whether key material is present. Otherwise true and the key material replaced
  // when the password's check value equals m_wKeyCheck; false and nothing changed otherwise.
  bool CheckEmbeddedPassword(const std::string& password);
  void ForgetEmbeddedPassword();
  bool HasEmbeddedFile() const { return m_dwEmbeddedSize != 0 && m_dwHeaderSize != 0; }
  // The next save embeds the document anew from m_sFilePath (when m_bEmbed is set); a document
  // that is not there then fails the save, since the embedded copy would be lost with it.
  void ForgetEmbeddedFile();
  // Copies length bytes of source to out (plain embedding).
  bool SaveEmbeddedFile(CInStream& source, uint64_t length, COutStream& out, ILogSink* log) const;
  // Encrypts length bytes of source into out (zero-padded to a multiple of 32) in one CBC chain
  // under the 64 bytes of key material, with progress lines.
  bool SaveEmbeddedEncryptedFile(CInStream& source, uint64_t length, COutStream& out,
                                 const uint8_t* keyMaterial, ILogSink* log) const;

 private:
  bool ReadFileInfo(const std::vector<uint8_t>& block, ILogSink* log);
  bool ReadRecordList(CInStream& in, CRecordList& list, bool certificates, ILogSink* log);
  bool ReadBody(CInStream& in, ILogSink* log);
  bool WriteBody(COutStream& out, ILogSink* log);

  // ---- the writer's steps (container_writer.cpp) ----
  struct SWritePlan;
  // False, with ESaveError::kDamagedEntry, when a signature entry was read in no writer's form.
  bool CheckEntriesWritable(ILogSink* log);
  bool PlanWrite(const SWriteSources& sources, const SSaveOptions& options, ILogSink* log, SWritePlan& plan);
  bool PlanNewDocument(const SWriteSources& sources, const SSaveOptions& options, ILogSink* log,
                       SWritePlan& plan);
  bool WriteParts(COutStream& out, const SWritePlan& plan, const SSaveOptions& options, ILogSink* log);
  // False, with ESaveError::kBreaksSignatures, when the signatures of the file as read would cover
  // something else once written: its description missing, its description or file hash changed, a
  // signed entry gone. `body`, when given, is the body about to be written, read back for the check.
  bool KeepsSignatures(const std::vector<uint8_t>* body, ILogSink* log);
  // What those signatures cover, after a read or a write.
  void RememberSignedState();
  bool EmbedNewDocument(COutStream& out, const SWritePlan& plan, const SSaveOptions& options, ILogSink* log);
  // The save's line for a document whose SHA-512 is not the file hash.
  void LogNotSignedDocument(ILogSink* log) const;

  // ---- the save's steps (container_file.cpp) ----
  // The link rule, the edit lock (into lock unless this process holds it) and, for the file this
  // container was read from, the check that nobody changed it since.
  bool LockAndCheckTarget(const std::string& path, CEditLock& lock, ILogSink* log,
                          const SSaveOptions& options);

  // What the signatures of the file as last read or written cover: a write never changes it.
  struct SSignedState {
    size_t signedEntries = 0;
    bool infoMissing = false;  // read without a description block
    std::vector<uint8_t> infoHash, fileHash;
  };
  bool m_bFileInfoRead = false;
  SSignedState m_signedState;

  std::shared_ptr<const IByteSource> m_pSource;
  ESaveError m_eLastSaveError = ESaveError::kNone;
  std::string m_sLastSaveRefusal;
  uint64_t m_nBytesAfterEnd = 0;
  bool m_bEmbeddedForgotten = false;  // ForgetEmbeddedFile since the last Reset
};

// The last component of a file name taken from a container or any outside text, safe to put after a
// folder: no '/' or '\\' (Windows names carry them too), no control characters, not "." or "..".
// Returns fallback when nothing usable remains.
std::string SafeBaseName(const std::string& name, const std::string& fallback = "document");

// folder + "/" + prefix + SafeBaseName(name): a file named after a container's m_sFileName (review
// copies "Temp_" + name, suggested names) that always lands inside folder.
std::string PathInFolder(const std::string& folder, const std::string& prefix, const std::string& name);
