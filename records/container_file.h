// Signed files on disk: the one place below the windows and the CLI that knows about paths,
// descriptors, edit locks, temporaries and renames. Everything beneath it reads from byte sources
// (records/byte_source.h) and writes into output streams (records/byte_stream.h), so that the same
// container code runs where there is no file system.
//
// - CFileSource: a byte source over an open file, which it owns; it remembers the file's identity
//   (device, inode, size, modification and change time) as it was opened.
// - CSignatureFile::LoadFile / Save (declared with the container, defined here): a container from
//   a path, and the all-or-nothing save to a path under the edit lock.
// - ExportEmbeddedToFile: the embedded document into a file written all at once.
// - HashFile: a whole file's SHA-512 with progress lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "progress/log_sink.h"
#include "records/byte_source.h"
#include "records/byte_stream.h"
#include "records/digest.h"
#include "records/embedded_export.h"

class CSignatureFile;

class CFileSource : public IByteSource {
 public:
  // Takes over fd (closed by the destructor) and notes the file's identity; path is the name it
  // was opened under (kept in its canonical form). A descriptor fstat cannot read gives an empty
  // source whose reads fail.
  explicit CFileSource(int fd, const std::string& path = {});
  ~CFileSource() override;
  CFileSource(const CFileSource&) = delete;
  CFileSource& operator=(const CFileSource&) = delete;

  // Opens a regular file for reading (a FIFO or a folder is refused at once, never waited on).
  // Null, with the system's words in *error, when it cannot.
  static std::unique_ptr<CFileSource> Open(const std::string& path, std::string* error = nullptr);

  uint64_t Size() const override { return m_nSize; }
  // pread: the descriptor's own offset is left alone. A file that got shorter gives
  // "unexpected end of data".
  bool ReadAt(uint64_t offset, void* out, size_t n, std::string& error) const override;
  // Size, modification and change time are still those the file had when it was opened.
  bool Unchanged() const override;

  int Descriptor() const { return m_fd; }
  // The canonical path it was opened under (empty when none was given).
  const std::string& Path() const { return m_sPath; }
  // path names this very file, still unchanged: same device and inode, size, modification and
  // change time as when it was opened.
  bool IsFileAt(const std::string& path) const;

 private:
  struct SIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const SIdentity&) const = default;
  };
  static bool IdentityOf(int fd, SIdentity& out);

  int m_fd = -1;
  uint64_t m_nSize = 0;
  std::string m_sPath;
  SIdentity m_identity;
};

// The embedded document of file (read from container, usually file.Source()) into target, written all at once
// (records/embedded_export.h): the target appears only with EExportResult::kDone, readable by its
// owner only unless access says otherwise. sync false leaves it unsynced (a copy only looked at).
// kWriteFailed also when the target cannot be made or committed, with the system's words in error.
EExportResult ExportEmbeddedToFile(const CSignatureFile& file, const IByteSource& container,
                                   const std::string& target, ILogSink* log, std::string& error,
                                   EFileAccess access = EFileAccess::kOwnerOnly, bool sync = true);

namespace records {

// SHA-512 of length bytes of the file at path from offset on (all of it from offset on when length
// is -1), without progress lines. False with the system's words in error.
bool HashFileRange(const std::string& path, uint64_t offset, int64_t length, uint8_t digest[kDigestSize],
                   std::string& error);

}  // namespace records

// SHA-512 of a whole file with the progress lines of records::HashSource in log, cancellable
// through the log's keep-running flag. False, leaving digest untouched, on cancel or when the file
// cannot be read (then "Error during hash" is appended; also for what is not a regular file).
bool HashFile(const std::string& path, ILogSink& log, uint8_t digest[records::kDigestSize]);
