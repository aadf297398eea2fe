#include "records/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace records {

EHashResult HashFileRange(int fd, uint64_t offset, uint64_t length, uint8_t digest[kDigestSize],
                          std::string& error, const std::function<bool()>& keepRunning) {
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
  CDigest sha;
  // Pieces of up to 1 MiB, left uninitialised: a small document does not pay for zeroing and
  // mapping a buffer larger than itself.
  const size_t bufSize = static_cast<size_t>(std::clamp<uint64_t>(length, 1, 1 << 20));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bufSize]);
  uint64_t pos = offset, left = length;
  while (left > 0) {
    if (keepRunning && !keepRunning()) return EHashResult::kCancelled;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, bufSize));
    const ssize_t got = ::pread(fd, buf.get(), want, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? std::strerror(errno) : "the file is shorter than expected";
      return EHashResult::kFailed;
    }
    sha.Update(buf.get(), static_cast<size_t>(got));
    pos += static_cast<uint64_t>(got);
    left -= static_cast<uint64_t>(got);
  }
  sha.Final(digest);
  return EHashResult::kDone;
}

bool HashFileRange(const std::string& path, uint64_t offset, int64_t length, uint8_t digest[kDigestSize],
                   std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (length < 0) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    length = std::max<int64_t>(end - static_cast<off_t>(offset), 0);
  }
  const bool done =
      HashFileRange(fd, offset, static_cast<uint64_t>(length), digest, error) == EHashResult::kDone;
  ::close(fd);
  return done;
}

}  // namespace records
