/*
 * Answers questions about paths with single POSIX calls and writes new files through a bare
 * descriptor. The stream runs from Create through Write to Close, and a descriptor of -1 marks it
 * as closed.
 */
#include "records/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace records {

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int ReadableError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::string ErrorText(int error) { return std::strerror(error); }

bool IsNotFound(int error) { return error == ENOENT; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

CNewFileOutStream::~CNewFileOutStream() { Close(); }

int CNewFileOutStream::Create(const std::string& path) {
  Close();
  m_nFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  m_nWritten = 0;
  return m_nFd >= 0 ? 0 : errno;
}

bool CNewFileOutStream::AlreadyThere(int error) { return error == EEXIST; }

void CNewFileOutStream::Write(const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // One write() may take only part of the buffer, so the loop resumes at the offset. The total
  // grows only once the whole buffer is out.
  for (size_t off = 0; off < n;) {
    const ssize_t w = m_nFd < 0 ? -1 : ::write(m_nFd, bytes + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw CStreamError(CStreamError::kFileError, "Error could not write the file.");
    off += static_cast<size_t>(w);
  }
  m_nWritten += n;
}

bool CNewFileOutStream::Close() {
  if (m_nFd < 0) return true;
  const bool ok = ::close(m_nFd) == 0;
  // Forgotten even when close() fails, so that the destructor cannot close a number that another
  // file may have by then.
  m_nFd = -1;
  return ok;
}

}  // namespace records
