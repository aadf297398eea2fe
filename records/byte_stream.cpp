#include "records/byte_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "records/byte_source.h"
#include "records/container_file.h"

namespace {
constexpr size_t kFileBufferSize = 64 * 1024;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

std::string SystemErrorText(int e) {
  char buf[256];
#if defined(__EMSCRIPTEN__)
  // Its strerror_r is the XSI one, returning a number; the page runs on one thread.
  const char* text = buf;
  if (strerror_r(e, buf, sizeof buf) != 0) text = nullptr;
#else
  // GNU strerror_r returns the text, which may or may not be buf.
  const char* text = strerror_r(e, buf, sizeof buf);
#endif
  return text ? std::string(text) : std::string("Unknown error");
}

// ---- CInStream ----

uint8_t CInStream::ReadByte() {
  uint8_t b;
  Read(&b, 1);
  return b;
}

uint16_t CInStream::ReadWord() {
  uint8_t b[2];
  Read(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t CInStream::ReadDword() {
  uint8_t b[4];
  Read(b, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::vector<uint8_t> CInStream::ReadBytes(uint64_t n) {
  if (n > Remaining()) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (n) Read(out.data(), static_cast<size_t>(n));
  return out;
}

void CInStream::Skip(uint64_t n) {
  if (n > Remaining()) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  Seek(Tell() + n);
}

// ---- CMemoryInStream ----

void CMemoryInStream::Read(void* out, size_t n) {
  if (n > m_nSize - m_nPos) {
    m_nPos = m_nSize;
    throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  }
  if (n) std::memcpy(out, m_pData + m_nPos, n);
  m_nPos += n;
}

void CMemoryInStream::Seek(uint64_t offset) {
  if (offset > m_nSize) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  m_nPos = static_cast<size_t>(offset);
}

// ---- CFileInStream ----

CFileInStream::~CFileInStream() { Close(); }

bool CFileInStream::Open(const std::string& path, std::string* error) {
  Close();
  // Not blocking: opening a FIFO named by a received file must not wait for a writer forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = SystemErrorText(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    if (error) *error = SystemErrorText(e);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = SystemErrorText(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return false;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  m_nSize = static_cast<uint64_t>(st.st_size);
  m_buf.resize(kFileBufferSize);
  m_nBufStart = 0;
  m_nBufPos = m_nBufLen = 0;
  return true;
}

void CFileInStream::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_nSize = 0;
  m_nBufStart = 0;
  m_nBufPos = m_nBufLen = 0;
}

int CFileInStream::TakeDescriptor() {
  int fd = m_fd;
  m_fd = -1;
  Close();
  return fd;
}

void CFileInStream::Fill() {
  m_nBufStart += m_nBufPos;
  m_nBufPos = 0;
  m_nBufLen = 0;
  for (;;) {
    ssize_t got = ::pread(m_fd, m_buf.data(), m_buf.size(), static_cast<off_t>(m_nBufStart));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
    m_nBufLen = static_cast<size_t>(got);
    return;
  }
}

void CFileInStream::Read(void* out, size_t n) {
  if (m_fd < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(EBADF));
  auto* dst = static_cast<uint8_t*>(out);
  if (n > Remaining()) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  while (n) {
    if (m_nBufPos == m_nBufLen) {
      if (n >= m_buf.size()) {
        // Large reads go straight into the caller's buffer.
        uint64_t pos = Tell();
        ssize_t got = ::pread(m_fd, dst, n, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
        if (got == 0) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
        m_nBufStart = pos + static_cast<uint64_t>(got);
        m_nBufPos = m_nBufLen = 0;
        dst += got;
        n -= static_cast<size_t>(got);
        continue;
      }
      Fill();
      if (m_nBufLen == 0) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
    }
    size_t take = std::min(n, m_nBufLen - m_nBufPos);
    std::memcpy(dst, m_buf.data() + m_nBufPos, take);
    m_nBufPos += take;
    dst += take;
    n -= take;
  }
}

void CFileInStream::Seek(uint64_t offset) {
  if (offset > m_nSize) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  if (offset >= m_nBufStart && offset <= m_nBufStart + m_nBufLen) {
    m_nBufPos = static_cast<size_t>(offset - m_nBufStart);
    return;
  }
  m_nBufStart = offset;
  m_nBufPos = m_nBufLen = 0;
}

// ---- CSourceInStream ----

CSourceInStream::CSourceInStream(const IByteSource& source) : m_source(source), m_nSize(source.Size()) {}

void CSourceInStream::Read(void* out, size_t n) {
  if (n > Remaining()) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  auto* dst = static_cast<uint8_t*>(out);
  std::string error;
  while (n) {
    if (m_nPos < m_nBufStart || m_nPos >= m_nBufStart + m_nBufLen) {
      if (n >= kFileBufferSize) {
        // Large reads go straight into the caller's buffer.
        if (!m_source.ReadAt(m_nPos, dst, n, error)) throw CStreamError(CStreamError::kFileError, error);
        m_nPos += n;
        return;
      }
      const size_t fill = static_cast<size_t>(std::min<uint64_t>(kFileBufferSize, m_nSize - m_nPos));
      m_buf.resize(kFileBufferSize);
      if (!m_source.ReadAt(m_nPos, m_buf.data(), fill, error))
        throw CStreamError(CStreamError::kFileError, error);
      m_nBufStart = m_nPos;
      m_nBufLen = fill;
    }
    const size_t at = static_cast<size_t>(m_nPos - m_nBufStart);
    const size_t take = std::min(n, m_nBufLen - at);
    std::memcpy(dst, m_buf.data() + at, take);
    m_nPos += take;
    dst += take;
    n -= take;
  }
}

void CSourceInStream::Seek(uint64_t offset) {
  if (offset > m_nSize) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
  m_nPos = offset;
}

// ---- COutStream ----

void COutStream::CopyFrom(const IByteSource& source, uint64_t offset, uint64_t n) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, uint64_t{1} << 20)));
  std::string error;
  while (n > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    if (!source.ReadAt(offset, buf.data(), take, error)) throw CStreamError(CStreamError::kFileError, error);
    Write(buf.data(), take);
    offset += take;
    n -= take;
  }
}

void COutStream::WriteWord(uint16_t w) {
  uint8_t b[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  Write(b, 2);
}

void COutStream::WriteDword(uint32_t d) {
  uint8_t b[4] = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
                  static_cast<uint8_t>(d >> 24)};
  Write(b, 4);
}

void CMemoryOutStream::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_data.insert(m_data.end(), p, p + n);
}

// ---- CAtomicFileOutStream ----

namespace {

constexpr char kTempMark[] = ".quillora-tmp-";
constexpr size_t kTempRandom = 6;

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Links in a chain that are followed at most, as the kernel does.
constexpr int kMaxLinkHops = 40;

// The text of the symbolic link at path; false when it is not one (or cannot be read).
bool ReadLink(const std::string& path, std::string& out) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      out.assign(buf.data(), static_cast<size_t>(n));
      return !out.empty();
    }
    buf.resize(buf.size() * 2);
  }
}

// Whether the link (lstat'ed as link) in folder may be followed: see OutputLinkAllowed().
bool MayFollow(const struct stat& link, const std::string& folder) {
  struct stat f;
  if (::stat(folder.c_str(), &f) != 0) return true;  // then the write fails on its own
  const bool shared = (f.st_mode & S_ISVTX) && (f.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == f.st_uid;
}

// The file a target names, following its symbolic links hop by hop (the links keep pointing where
// they did), its folder and its name as used in the temporaries' names; refusal set when a hop is a
// link that must not be followed. The path is resolved by hand, not by realpath(): the kernel walks
// the folders of the result itself, with its own rule for links in shared folders.
struct STargetParts {
  std::string resolved, folder, base, refusal;
};

STargetParts PartsOf(const std::string& target) {
  STargetParts p;
  p.resolved = target;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(p.resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const std::string folder = FolderOf(p.resolved);
    if (!MayFollow(st, folder)) {
      p.refusal = "'" + p.resolved +
                  "' is a symbolic link that belongs to another user, in a folder that everyone may write; "
                  "it is not followed, so nothing was written (remove the link or choose another name)";
      break;
    }
    std::string next;
    if (!ReadLink(p.resolved, next)) break;
    p.resolved = next[0] == '/' ? next : Join(folder, next);
  }
  // A link to nothing is replaced itself, not followed to create the file it names.
  struct stat st;
  if (p.refusal.empty() && p.resolved != target && ::lstat(p.resolved.c_str(), &st) != 0) p.resolved = target;
  p.folder = FolderOf(p.resolved);
  size_t slash = p.resolved.rfind('/');
  p.base = p.resolved.substr(slash == std::string::npos ? 0 : slash + 1);
  return p;
}

// The process's umask, read without changing it (umask() can only be read by setting it, which
// would race with other threads creating files).
mode_t CurrentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

bool OutputLinkAllowed(const std::string& target, std::string* refusal) {
  STargetParts parts = PartsOf(target);
  if (parts.refusal.empty()) return true;
  if (refusal) *refusal = parts.refusal;
  return false;
}

namespace {

// Why what is at `resolved` (the target named `target`, its links followed) may not be replaced;
// empty when it may.
std::string TargetRefusal(const std::string& target, const std::string& resolved,
                          const std::vector<std::string>& inputs) {
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return {};  // nothing there: the file is made new
  if (!S_ISREG(st.st_mode))
    return "'" + target + "' is not a regular file (a device, a FIFO or a folder); nothing was written";
  for (const std::string& input : inputs) {
    struct stat in;
    if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
      return input == target ? "'" + target + "' is one of the files this command reads; nothing was written"
                             : "'" + target + "' is the same file as '" + input +
                                   "', which this command reads; nothing was written";
  }
  if (::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0)
    return "'" + target + "' cannot be replaced: " + SystemErrorText(errno) + "; nothing was written";
  return {};
}

}  // namespace

bool OutputTargetAllowed(const std::string& target, const std::vector<std::string>& inputs,
                         std::string* refusal) {
  STargetParts parts = PartsOf(target);
  std::string why = parts.refusal.empty() ? TargetRefusal(target, parts.resolved, inputs) : parts.refusal;
  if (why.empty()) return true;
  if (refusal) *refusal = why;
  return false;
}

std::string CAtomicFileOutStream::TemporaryPrefix(const std::string& targetName) {
  std::string base = targetName;
  if (base.size() > 200) base.resize(200);  // room for the suffix within the longest name
  return "." + base + kTempMark;
}

int CAtomicFileOutStream::RemoveStaleTemporaries(const std::string& target) {
  STargetParts parts = PartsOf(target);
  if (!parts.refusal.empty()) return 0;
  const std::string prefix = TemporaryPrefix(parts.base);
  DIR* dir = ::opendir(parts.folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> candidates;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() == prefix.size() + kTempRandom && name.compare(0, prefix.size(), prefix) == 0)
      candidates.push_back(name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : candidates) {
    std::string path = Join(parts.folder, name);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A live save holds the lock of its temporary from its creation to its rename or removal.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        SameFile(fd, path) && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

CAtomicFileOutStream::~CAtomicFileOutStream() {
  Abandon();
  if (m_nCommittedFd >= 0) ::close(m_nCommittedFd);
}

bool CAtomicFileOutStream::Open(const std::string& target, std::string* error, EFileAccess access) {
  Abandon();
  if (m_nCommittedFd >= 0) ::close(m_nCommittedFd);
  m_nCommittedFd = -1;
  m_bLinkRefused = false;
  m_bTargetRefused = false;
  STargetParts parts = PartsOf(target);
  if (!parts.refusal.empty()) {
    m_bLinkRefused = true;
    if (error) *error = parts.refusal;
    return false;
  }
  if (std::string refusal = TargetRefusal(target, parts.resolved, {}); !refusal.empty()) {
    m_bTargetRefused = true;
    if (error) *error = refusal;
    return false;
  }
  const bool ownerOnly = access == EFileAccess::kOwnerOnly;
  // The mode the file gets at the rename: a replaced file keeps its bits (those beyond its owner's
  // taken away for a private file); a new one gets what open() would give it, or 0600. A private
  // program is its owner's to run, whatever it replaces.
  unsigned finalMode;
  struct stat st;
  if (access == EFileAccess::kOwnerProgram)
    finalMode = 0700u;
  else if (::stat(parts.resolved.c_str(), &st) == 0)
    finalMode = st.st_mode & (ownerOnly ? 0700u : 07777u);
  else
    finalMode = ownerOnly ? 0600u : 0644u & ~static_cast<unsigned>(CurrentUmask());
  RemoveStaleTemporaries(parts.resolved);
  const std::string prefix = Join(parts.folder, TemporaryPrefix(parts.base));
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string temp = prefix;
    for (size_t i = 0; i < kTempRandom; ++i) temp += kChars[rd() % (sizeof kChars - 1)];
    // Readable by its owner only while it is written; Commit() gives it the final mode.
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      if (error) *error = SystemErrorText(errno);
      return false;
    }
    // Locked, and still the file at that name: another save's clean-up may have taken the lock
    // and removed the name between the creation and the lock (then try another name).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, temp)) {
      ::close(fd);
      continue;
    }
    m_nFinalMode = finalMode;
    m_fd = fd;
    m_sTarget = parts.resolved;
    m_sTemp = temp;
    m_buf.resize(kFileBufferSize);
    m_nBufLen = 0;
    m_nWritten = 0;
    m_nWritebackStarted = 0;
    return true;
  }
  if (error) *error = SystemErrorText(EEXIST);
  return false;
}

void CAtomicFileOutStream::Flush() {
  size_t done = 0;
  while (done < m_nBufLen) {
    ssize_t put = ::write(m_fd, m_buf.data() + done, m_nBufLen - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
    done += static_cast<size_t>(put);
  }
  m_nWritten += m_nBufLen;
  m_nBufLen = 0;
}

void CAtomicFileOutStream::Write(const void* data, size_t n) {
  if (m_fd < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(EBADF));
  const auto* p = static_cast<const uint8_t*>(data);
  if (n >= m_buf.size()) {
    Flush();
    size_t done = 0;
    while (done < n) {
      ssize_t put = ::write(m_fd, p + done, n - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
      done += static_cast<size_t>(put);
    }
    m_nWritten += n;
    return;
  }
  if (m_nBufLen + n > m_buf.size()) Flush();
  std::memcpy(m_buf.data() + m_nBufLen, p, n);
  m_nBufLen += n;
}

void CAtomicFileOutStream::CopyFrom(const IByteSource& source, uint64_t offset, uint64_t n) {
  if (const auto* file = dynamic_cast<const CFileSource*>(&source)) {
    CopyFrom(file->Descriptor(), offset, n);
  } else {
    COutStream::CopyFrom(source, offset, n);
  }
}

void CAtomicFileOutStream::CopyFrom(int inFd, uint64_t offset, uint64_t n) {
  if (m_fd < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(EBADF));
  Flush();
  off_t in = static_cast<off_t>(offset);
  bool offload = true;
  std::vector<uint8_t> buf;
  while (n > 0) {
    if (offload) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
      ssize_t got = ::copy_file_range(inFd, &in, m_fd, nullptr, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                      errno == EPERM || errno == ETXTBSY)) {
        offload = false;  // file systems or kernel without it: the same bytes by read and write
        continue;
      }
      if (got < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
      if (got == 0) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
      n -= static_cast<uint64_t>(got);
      m_nWritten += static_cast<uint64_t>(got);
      continue;
    }
    if (buf.empty()) buf.resize(1 << 20);
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    ssize_t got = ::pread(inFd, buf.data(), want, in);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
    if (got == 0) throw CStreamError(CStreamError::kEndOfData, "unexpected end of data");
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(m_fd, buf.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw CStreamError(CStreamError::kFileError, SystemErrorText(errno));
      done += put;
    }
    in += got;
    n -= static_cast<uint64_t>(got);
    m_nWritten += static_cast<uint64_t>(got);
  }
}

void CAtomicFileOutStream::StartWriteback() {
  if (m_fd < 0 || m_nWritten <= m_nWritebackStarted) return;
  // Only a hint: where the system cannot, Commit's sync does all of it.
  (void)::sync_file_range(m_fd, static_cast<off_t>(m_nWritebackStarted),
                          static_cast<off_t>(m_nWritten - m_nWritebackStarted), SYNC_FILE_RANGE_WRITE);
  m_nWritebackStarted = m_nWritten;
}

bool CAtomicFileOutStream::Commit(std::string* error, bool sync) {
  if (m_fd < 0) {
    if (error) *error = SystemErrorText(EBADF);
    return false;
  }
  try {
    Flush();
  } catch (const CStreamError& e) {
    if (error) *error = e.what();
    Abandon();
    return false;
  }
  if (::fchmod(m_fd, m_nFinalMode) != 0) {
    if (error) *error = SystemErrorText(errno);
    Abandon();
    return false;
  }
  if (sync && ::fsync(m_fd) != 0) {
    if (error) *error = SystemErrorText(errno);
    Abandon();
    return false;
  }
  // The temporary stays open (and locked) until it has its final name, so no clean-up of another
  // save can take it away in between; everything is on disk already, so closing it can report
  // nothing more.
  if (::rename(m_sTemp.c_str(), m_sTarget.c_str()) != 0) {
    if (error) *error = SystemErrorText(errno);
    Abandon();
    return false;
  }
  m_sTemp.clear();
  // Make the rename itself durable.
  int dfd = sync ? ::open(FolderOf(m_sTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  (void)::flock(m_fd, LOCK_UN);
  m_nCommittedFd = m_fd;
  m_fd = -1;
  m_nBufLen = 0;
  return true;
}

int CAtomicFileOutStream::TakeCommittedDescriptor() { return std::exchange(m_nCommittedFd, -1); }

void CAtomicFileOutStream::Abandon() {
  // The name goes first, while the lock still says that the temporary is alive.
  if (!m_sTemp.empty()) ::unlink(m_sTemp.c_str());
  m_sTemp.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_nBufLen = 0;
}
