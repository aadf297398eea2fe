/*
 * Ties signed containers to files on disk. A CFileSource keeps a descriptor open together with the
 * identity taken when it was constructed, and reads go through that descriptor even if the path
 * later names another file. LoadFile() hands such a source to the container; Save() copies
 * embedded data from it, writes to a temporary file and, after the commit, puts a source on the
 * new file in its place. Between the two, the identity tells whether somebody else changed the
 * file. Export and hashing use the same sources without touching the container's own.
 */
#include "records/container_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "progress/log_sink.h"
#include "records/edit_lock.h"
#include "records/signature_file.h"

// ---- CFileSource ----

CFileSource::CFileSource(int fd, const std::string& path) : m_fd(fd) {
  // Takes ownership of fd even when fstat() fails; the path then stays unset, so IsFileAt()
  // answers false.
  if (m_fd < 0 || !IdentityOf(m_fd, m_identity)) return;
  m_nSize = static_cast<uint64_t>(m_identity.size);
  if (!path.empty()) m_sPath = CanonicalFilePath(path);
  // Sources are mostly read from start to end (hashing, embedding, copying).
  (void)::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

CFileSource::~CFileSource() {
  if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<CFileSource> CFileSource::Open(const std::string& path, std::string* error) {
  // Not blocking: opening a FIFO named by a received file must not wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = SystemErrorText(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (error) *error = SystemErrorText(e);
    return nullptr;
  }
  // Checked on the descriptor, not the path, so the file judged is the one that will be read.
  // O_NONBLOCK has done its work by then and is cleared below.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = SystemErrorText(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return nullptr;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<CFileSource>(fd, path);
}

bool CFileSource::IdentityOf(int fd, SIdentity& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Filled by position: this list and the one in IsFileAt() must both follow the field order of
  // SIdentity.
  out = {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
         st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return true;
}

// Uses pread(), which leaves the descriptor's file position alone. A short read continues where it
// stopped: with n 10 and 4 bytes got, the next round asks for 6 at offset + 4. On failure, out may
// already be partly filled.
bool CFileSource::ReadAt(uint64_t offset, void* out, size_t n, std::string& error) const {
  auto* dst = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(m_fd, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = SystemErrorText(errno);
      return false;
    }
    // The file ends before offset + n, for instance because it was truncated after opening.
    if (got == 0) {
      error = "unexpected end of data";
      return false;
    }
    dst += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Asks about the open file itself. Device and inode are not compared, since a descriptor cannot
// move to another file; a rename over the path is IsFileAt()'s concern.
bool CFileSource::Unchanged() const {
  SIdentity now;
  return m_fd >= 0 && IdentityOf(m_fd, now) && now.size == m_identity.size &&
         now.mtimeSec == m_identity.mtimeSec && now.mtimeNsec == m_identity.mtimeNsec &&
         now.ctimeSec == m_identity.ctimeSec && now.ctimeNsec == m_identity.ctimeNsec;
}

// True only if path leads to the same canonical name and the file there still has the identity
// recorded at construction. A file that cannot be examined counts as different.
bool CFileSource::IsFileAt(const std::string& path) const {
  if (m_fd < 0 || m_sPath.empty() || CanonicalFilePath(path) != m_sPath) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const SIdentity there{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return there == m_identity;
}

// ---- loading and saving a container ----

namespace {

// Opens a file the save reads from, with the lines of the container writer.
std::unique_ptr<CFileSource> OpenForSave(const std::string& path, ILogSink* log) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    Log(log, "Error file '" + path + "' does not exist.\r\n");
    return nullptr;
  }
  std::string error;
  std::unique_ptr<CFileSource> source = CFileSource::Open(path, &error);
  // System text is cut to 300 characters in the log, here and in the other messages of this kind.
  if (!source) Log(log, "Error could not open file '" + path + "'\r\n " + error.substr(0, 300));
  return source;
}

}  // namespace

bool CSignatureFile::LoadFile(const std::string& path, ILogSink* log) {
  std::string error;
  std::unique_ptr<CFileSource> source = CFileSource::Open(path, &error);
  if (!source) {
    // A failed open resets the container too, so the caller is not left with the content of an
    // earlier load.
    Reset();
    Log(log, "Error could not open file '" + path + "'\r\n " + error.substr(0, 300));
    return false;
  }
  // The very file read stays open: its embedded data is what a later save copies, and its
  // identity is what IsUnchangedOnDisk compares.
  return Load(std::shared_ptr<const IByteSource>(std::move(source)), log);
}

// False as well when the container has no source or one that is not a file.
bool CSignatureFile::IsUnchangedOnDisk(const std::string& path) const {
  const auto* file = dynamic_cast<const CFileSource*>(m_pSource.get());
  return file && file->IsFileAt(path);
}

bool CSignatureFile::Save(const std::string& path, ILogSink* log, const std::string& embeddedSource) {
  SSaveOptions options;
  options.embeddedSource = embeddedSource;
  return Save(path, log, options);
}

// The order matters: the target is judged first, then locked, and only under the lock compared
// with what was read, so that no other holder of the lock can change it between comparison and
// rename. The lock object belongs to Save(), which keeps it until the write is over.
bool CSignatureFile::LockAndCheckTarget(const std::string& path, CEditLock& lock, ILogSink* log,
                                        const SSaveOptions& options) {
  m_sLastSaveRefusal.clear();
  if (!OutputTargetAllowed(path, {}, &m_sLastSaveRefusal)) {
    Log(log, "Error " + m_sLastSaveRefusal);
    // OutputTargetAllowed() refuses for links and for other reasons alike; asking about the link
    // alone tells the two apart.
    m_eLastSaveError = OutputLinkAllowed(path) ? ESaveError::kRefusedTarget : ESaveError::kUnsafeLink;
    return false;
  }
  // From here to the rename nobody else edits the file (the caller may hold the lock since reading).
  if (!CEditLock::HeldByThisProcess(path)) {
    std::string error;
    if (!lock.Acquire(path, &error, options.lockWaitMs)) {
      if (lock.WasBusy()) {
        Log(log, "Error " + error);
        m_eLastSaveError = ESaveError::kBusy;
      } else {
        // The error code stays kFile, as set at the start of Save().
        Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
      }
      return false;
    }
  }
  const auto* own = dynamic_cast<const CFileSource*>(m_pSource.get());
  // Applies only when saving over the file that was read. Saving under another name, or with
  // replaceChanged set, skips it.
  if (!options.replaceChanged && own && !own->Path().empty() && CanonicalFilePath(path) == own->Path() &&
      !own->IsFileAt(path)) {
    Log(log, "Error the signed file '" + path +
                 "' was changed or replaced by another program since it was read; nothing was saved. Open it "
                 "again and repeat the change.");
    m_eLastSaveError = ESaveError::kChangedOnDisk;
    return false;
  }
  return true;
}

bool CSignatureFile::Save(const std::string& path, ILogSink* log, const SSaveOptions& options) {
  return Save(path, log, options, {});
}

// Prepares the sources and callbacks, then lets `write`, or Write() when it is empty, drive them.
// The output is opened and committed only through beginOutput and endOutput.
bool CSignatureFile::Save(const std::string& path, ILogSink* log, const SSaveOptions& options,
                          const FWrite& write) {
  m_eLastSaveError = ESaveError::kFile;
  if (!CheckEntriesWritable(log)) return false;
  CEditLock lock;
  if (!LockAndCheckTarget(path, lock, log, options)) return false;

  SWriteSources sources;
  // The embedded data this container holds comes from the file it was read from (kept open since
  // then, so a file renamed over it in the meantime does not matter) unless another is named.
  std::unique_ptr<CFileSource> previous, document;
  // Needed only when embedded data is kept, and either another file is named or no source is held;
  // in the latter case the data comes from the file at path.
  if (!EmbedsAnew() && HasEmbeddedFile() && (!options.embeddedSource.empty() || !m_pSource)) {
    previous = OpenForSave(options.embeddedSource.empty() ? path : options.embeddedSource, log);
    if (!previous) return false;
    sources.previous = previous.get();
  }
  // The callback returns a raw pointer; `document` outside the lambda owns the file and keeps it
  // open until Save() returns or the callback runs again.
  sources.openDocument = [&](ILogSink* sink) -> const IByteSource* {
    document = OpenForSave(m_sFilePath, sink);
    return document.get();
  };
  sources.documentThere = [&] {
    struct stat st;
    return ::stat(m_sFilePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  CAtomicFileOutStream out;
  sources.beginOutput = [&] {
    std::string error;
    if (out.Open(path, &error)) return true;
    Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
    if (out.LinkRefused() || out.TargetRefused()) {  // placed there since the check above
      m_sLastSaveRefusal = error;
      m_eLastSaveError = out.LinkRefused() ? ESaveError::kUnsafeLink : ESaveError::kRefusedTarget;
    }
    return false;
  };
  sources.endOutput = [&] {
    std::string error;
    if (out.Commit(&error)) return true;
    Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
    return false;
  };
  // On failure `out` is destroyed uncommitted, which removes the temporary, and m_pSource still
  // refers to the old file.
  if (!(write ? write(out, sources, options) : Write(out, sources, log, options))) return false;
  // The new file becomes the one this container stands for (and the source of its embedded data).
  const int fd = out.TakeCommittedDescriptor();
  // Replaced only now, since the write may have been copying from the old source. The identity is
  // taken after the rename, so the next save compares against the file just written. Without a
  // descriptor the source is null, and a later save reopens the path.
  m_pSource = fd >= 0 ? std::make_shared<CFileSource>(fd, path) : nullptr;
  return true;
}

// ---- the embedded document ----

EExportResult ExportEmbeddedToFile(const CSignatureFile& file, const IByteSource& container,
                                   const std::string& target, ILogSink* log, std::string& error,
                                   EFileAccess access, bool sync) {
  // Answered before the output is opened, so no temporary file is created for nothing.
  if (!file.HasEmbeddedFile()) return EExportResult::kNoEmbeddedDocument;
  auto targetError = [&](const std::string& system) {
    Log(log, "Error could not save to " + target + ".\r\n");
    Log(log, "Try to save in a different path.");
    Log(log, "Error during Embedding file.\r\n " + system.substr(0, 300));
  };
  // The target appears only once the whole document is written and its hash matches.
  CAtomicFileOutStream out;
  if (!out.Open(target, &error, access)) {
    targetError(error);
    return EExportResult::kWriteFailed;
  }
  EExportResult result = ExportEmbedded(file, container, &out, log, error);
  // Only a write failure gets the lines about the target; other results go back to the caller with
  // `error` as ExportEmbedded() left it.
  if (result == EExportResult::kWriteFailed) targetError(error);
  if (result != EExportResult::kDone) return result;  // `out` goes without a trace
  if (!out.Commit(&error, sync)) {
    targetError(error);
    return EExportResult::kWriteFailed;
  }
  return EExportResult::kDone;
}

// ---- hashing files ----

namespace records {

bool HashFileRange(const std::string& path, uint64_t offset, int64_t length, uint8_t digest[kDigestSize],
                   std::string& error) {
  std::unique_ptr<CFileSource> source = CFileSource::Open(path, &error);
  if (!source) return false;
  const uint64_t size = source->Size();
  // A negative length means up to the end. The min() stops the unsigned subtraction from wrapping:
  // size 100 and offset 150 give 0 bytes. A length of 0 or more is passed on as it is.
  const uint64_t n = length >= 0 ? static_cast<uint64_t>(length) : size - std::min(size, offset);
  return HashSource(*source, offset, n, digest, error) == EHashResult::kDone;
}

}  // namespace records

bool HashFile(const std::string& path, ILogSink& log, uint8_t digest[records::kDigestSize]) {
  std::string error;
  std::unique_ptr<CFileSource> source = CFileSource::Open(path, &error);
  if (!source) {
    // The log gets this fixed line alone; the system's text in `error` is dropped.
    log.AppendLine("Error during hash");
    return false;
  }
  return records::HashSource(*source, 0, source->Size(), digest, error, &log) == records::EHashResult::kDone;
}
