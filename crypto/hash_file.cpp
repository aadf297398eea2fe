#include "crypto/hash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Bytes read per system call. Progress still counts in 64-byte pieces as if read that way.
constexpr size_t kReadSize = 1 << 20;
constexpr uint64_t kPiece = 64;

std::string ProgressLine(const char* format, double percent) {
  char text[64];
  std::snprintf(text, sizeof text, format, percent);
  return text;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool HashFile(int fd, uint64_t length, ILogSink& log, uint8_t digest[kSha512DigestSize]) {
  FdCloser closer{fd};
  uint64_t step = length / 640;
  if (step > 640000) step = 640000;
  if (step == 0) step = 640;
  // A count after a 64-byte piece is a multiple of 64 (or the whole length); it is a progress
  // point when it is also a multiple of the step.
  uint64_t a = step, b = kPiece;
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  const uint64_t lcm = step / a * kPiece;

  CSha512Context ctx;
  Sha512Init(ctx);
  log.AppendLine(ProgressLine("Reading SHA512 Hash %0.1f%% done.", 0.0));

  void* raw = nullptr;
  if (fd < 0 || digest == nullptr || posix_memalign(&raw, 4096, kReadSize) != 0) {
    log.AppendLine("Error during hash");
    return false;
  }
  std::unique_ptr<void, FreeDeleter> buffer(raw);
  uint8_t* data = static_cast<uint8_t*>(raw);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  uint64_t count = 0;
  while (count < length) {
    if (!log.KeepRunning()) return false;
    uint64_t want = length - count;
    if (want > kReadSize) want = kReadSize;
    ssize_t got = read(fd, data, static_cast<size_t>(want));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read error, or the file ended before its length: never spin on it.
      log.AppendLine("Error during hash");
      return false;
    }
    Sha512Update(ctx, data, static_cast<size_t>(got));
    const uint64_t before = count;
    count += static_cast<uint64_t>(got);
    // Progress points passed by this read: multiples of lcm in (before, count], and the final
    // count itself when the last piece is short and the length is a multiple of the step.
    uint64_t last = 0;
    uint64_t point = count / lcm * lcm;
    if (point > before) last = point;
    if (count == length && length % kPiece != 0 && length % step == 0) last = length;
    if (last != 0)
      log.ReplaceLastLine(
          ProgressLine("Reading SHA512 Hash %0.1f%% done.", double(last) * 100.0 / double(length)));
  }
  Sha512Final(ctx, digest);
  log.ReplaceLastLine(ProgressLine("Reading file SHA512 Hash %0.1f%% done", 100.0));
  return true;
}

bool HashFile(const std::string& path, ILogSink& log, uint8_t digest[kSha512DigestSize]) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    log.AppendLine("Error during hash");
    return false;
  }
  return HashFile(fd, static_cast<uint64_t>(st.st_size), log, digest);
}
