/*
 * Reads process, clock and memory figures from the operating system, each call asking anew and
 * keeping nothing between calls. The clock functions differ in the clock they read and in the unit
 * they scale it to. Memory figures are packed into a fixed record whose layout does not depend on
 * the host.
 */
#include "crypto/system_state.h"

#if !defined(__EMSCRIPTEN__)
#include <sys/sysinfo.h>
#endif
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace systemstate {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 11644473600ULL;

// Shifting byte by byte gives the same order on any host: 32 is stored as 32, 0, 0, 0.
void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t ThreadId() { return static_cast<uint32_t>(gettid()); }

uint64_t FileTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<uint64_t>(ts.tv_sec) + kFileTimeEpochOffset) * 10000000ULL +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint32_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the count restarts at 0 after 4,294,967,296 ms, about 49.7
  // days.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

uint64_t PerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

void MemoryStatus(uint8_t record[kMemoryStatusSize]) {
#if defined(__EMSCRIPTEN__)
  // A browser tells nothing of the system's memory: the record stays zeros but for its size.
  struct {
    unsigned long totalram = 0, freeram = 0, totalswap = 0, freeswap = 0, sharedram = 0, bufferram = 0;
    unsigned mem_unit = 1;
  } info;
#else
  struct sysinfo info;
  // Zeroed first because the result of sysinfo is not tested: a failed call then leaves a record
  // of zeros but for its size.
  std::memset(&info, 0, sizeof info);
  sysinfo(&info);
#endif
  const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  // Widened to 64 bits before the multiplication; 3 units of 512 bytes are 1536 bytes and give 1
  // KiB.
  auto kib = [unit](unsigned long v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(v) * unit / 1024);
  };
  // The free share is rounded down, so the load rounds up: 1 free of 3 gives 100 - 33 = 67. A
  // total of 0 must not reach the division.
  uint32_t load =
      info.totalram ? static_cast<uint32_t>(100 - (static_cast<uint64_t>(info.freeram) * 100) / info.totalram)
                    : 0;
  PutLE32(record + 0, static_cast<uint32_t>(kMemoryStatusSize));
  PutLE32(record + 4, load);
  PutLE32(record + 8, kib(info.totalram));
  PutLE32(record + 12, kib(info.freeram));
  PutLE32(record + 16, kib(info.totalswap));
  PutLE32(record + 20, kib(info.freeswap));
  PutLE32(record + 24, kib(info.sharedram));
  PutLE32(record + 28, kib(info.bufferram));
}

}  // namespace systemstate
