// Samples of the system's state that feed the random generator's mixer and the entropy pool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace systemstate {

constexpr size_t kMemoryStatusSize = 32;

uint32_t ProcessId();
uint32_t ThreadId();
// Current system time as a 64-bit file time: 100-ns intervals since 1601-01-01 UTC.
uint64_t FileTimeNow();
// Milliseconds of the monotonic clock (wraps like a 32-bit tick count).
uint32_t TickCountMs();
// Nanoseconds of the raw monotonic clock: the high-resolution performance counter.
uint64_t PerformanceCounter();
// A 32-byte memory status record: eight little-endian 32-bit values taken from sysinfo() (record
// length, memory load in percent, total/free RAM, total/free swap, shared and buffer RAM in KiB).
void MemoryStatus(uint8_t record[kMemoryStatusSize]);

}  // namespace systemstate
