/*
 * Produces 32-bit random words from a Mersenne Twister state that is seeded from caller bytes, a
 * SHA-1 mixer and the operating system. The first word drawn triggers seeding if the caller has
 * not done it; after that, words are taken from the state one by one and the whole state is
 * regenerated whenever it runs out. Seeding and mixer both draw system randomness through one
 * replaceable, process-wide source. The generator's own state has no lock, so threads sharing an
 * instance must serialise their calls.
 */
#include "crypto/random.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#if !defined(__EMSCRIPTEN__)
#include <sys/random.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/secure_wipe.h"
#include "crypto/sha1.h"
#include "crypto/system_state.h"

namespace {

constexpr size_t kMiddle = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

// Joins the top bit of cur to the low 31 bits of next, shifts right, and folds in the matrix
// constant when the bit shifted out was 1.
inline uint32_t Twist(uint32_t cur, uint32_t next, uint32_t far) {
  uint32_t y = (cur & kUpper) | (next & kLower);
  return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

// getrandom(), which blocks only until the kernel's pool is first initialised; /dev/urandom on a
// kernel without the call. Without either there is no safe way on: stop rather than make keys or
// signatures from guessable numbers.
void OperatingSystemRandom(uint8_t* buffer, size_t n) {
  size_t done = 0;
#if defined(__EMSCRIPTEN__)
  // WebAssembly in a browser: getentropy() is the browser's crypto.getRandomValues, 256 bytes a call
  // (the page installs that source itself; this is the fallback).
  while (done < n) {
    const size_t piece = n - done < 256 ? n - done : 256;
    if (getentropy(buffer + done, piece) != 0) break;
    done += piece;
  }
#else
  while (done < n) {
    // May deliver fewer bytes than asked for, so done tracks progress and the loop asks for the
    // rest.
    const ssize_t got = getrandom(buffer + done, n - done, 0);
    if (got > 0) {
      done += size_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
#endif
  if (done == n) return;
  // Continues after the bytes already obtained. If the open fails, the loop is skipped and control
  // reaches the abort below.
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && done < n) {
    const ssize_t got = read(fd, buffer + done, n - done);
    if (got > 0) {
      done += size_t(got);
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  if (fd >= 0) close(fd);
  if (done == n) return;
  std::fputs("No randomness from the operating system (getrandom, /dev/urandom); stopping.\n", stderr);
  std::abort();
}

// Atomic so that a source can be exchanged while other threads draw from it. It is never null,
// because the setter replaces nullptr with the default.
std::atomic<CRandomGenerator::SystemRandomSource> g_systemSource{&OperatingSystemRandom};

}  // namespace

CRandomGenerator::SystemRandomSource CRandomGenerator::SetSystemRandomSource(SystemRandomSource source) {
  return g_systemSource.exchange(source != nullptr ? source : &OperatingSystemRandom);
}

void CRandomGenerator::SystemRandom(uint8_t* buffer, size_t n) {
  if (buffer != nullptr && n != 0) g_systemSource.load()(buffer, n);
}

// An index equal to kStateWords means that no words are left.
CRandomGenerator::CRandomGenerator() : m_nIndex(kStateWords), m_bSeeded(false) {
  std::memset(m_state, 0, sizeof m_state);
}

CRandomGenerator::~CRandomGenerator() {
  SecureWipe(m_state, sizeof m_state);
  m_nIndex = 0;
}

// Works in place, split into three ranges to avoid a modulo. Words 0 to 226 read 397 places ahead;
// words 227 to 622 read 227 places back, where the new values already stand; word 623 wraps round
// to the new word 0. The ascending order is therefore part of the result.
void CRandomGenerator::Regenerate() {
  size_t i = 0;
  for (; i < kStateWords - kMiddle; ++i) m_state[i] = Twist(m_state[i], m_state[i + 1], m_state[i + kMiddle]);
  for (; i < kStateWords - 1; ++i)
    m_state[i] = Twist(m_state[i], m_state[i + 1], m_state[i + kMiddle - kStateWords]);
  m_state[kStateWords - 1] = Twist(m_state[kStateWords - 1], m_state[0], m_state[kMiddle - 1]);
  m_nIndex = 0;
}

uint32_t CRandomGenerator::RandomWord() {
  if (!m_bSeeded) SeedRandom(nullptr, 0);
  if (m_nIndex >= kStateWords) Regenerate();
  uint32_t y = m_state[m_nIndex++];
  // Tempering alters only the returned copy; the state word must stay as it is for the next
  // regeneration.
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

// Replaces the whole state; nothing of an earlier seeding is kept. With null or zero length, all
// the seed bytes come from the mixer.
void CRandomGenerator::SeedRandom(const uint8_t* bytes, size_t length) {
  uint8_t seed[kStateBytes];
  if (bytes == nullptr) length = 0;
  if (length > kStateBytes) length = kStateBytes;
  if (length != 0) std::memcpy(seed, bytes, length);
  if (length < kStateBytes) MixSystemState(seed + length, kStateBytes - length);
  // The operating system's randomness over all of it: the state is unpredictable even when the
  // collected entropy or the system state is not, and keeps whatever the seed bytes carry.
  uint8_t system[kStateBytes];
  SystemRandom(system, sizeof system);
  for (size_t i = 0; i < kStateBytes; ++i) seed[i] ^= system[i];
  SecureWipe(system, sizeof system);
  for (size_t w = 0; w < kStateWords; ++w) {
    const uint8_t* p = seed + 4 * w;
    m_state[w] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  SecureWipe(seed, sizeof seed);
  m_bSeeded = true;
  // Forces a regeneration before the next word, so seed words are not tempered and handed out
  // directly.
  m_nIndex = kStateWords;
}

void CRandomGenerator::MixSystemState(uint8_t* buffer, size_t n) {
  if (buffer == nullptr || n == 0) return;
  CSha1Context ctx;
  Sha1Init(ctx);
  uint8_t previous[kSha1DigestSize] = {0};
  uint8_t system[kSystemBytesPerMixerRound];
  size_t done = 0;
  while (done < n) {
    uint32_t pid = systemstate::ProcessId();
    uint32_t tid = systemstate::ThreadId();
    uint64_t fileTime = systemstate::FileTimeNow();
    uint32_t tick = systemstate::TickCountMs();
    uint8_t memory[systemstate::kMemoryStatusSize];
    systemstate::MemoryStatus(memory);
    // Feeding in the previous digest chains the rounds, so output blocks differ even if clock and
    // memory figures have not moved.
    Sha1Update(ctx, previous, sizeof previous);
    Sha1Update(ctx, &pid, 4);
    Sha1Update(ctx, &tid, 4);
    Sha1Update(ctx, &fileTime, 8);
    Sha1Update(ctx, &tick, 4);
    Sha1Update(ctx, memory, sizeof memory);
    SystemRandom(system, sizeof system);
    Sha1Update(ctx, system, sizeof system);
    Sha1Final(ctx, previous);
    // Each round yields 20 bytes. A full state of 2,496 bytes takes 125 rounds, the last of which
    // supplies only 16.
    size_t take = n - done < kSha1DigestSize ? n - done : kSha1DigestSize;
    std::memcpy(buffer + done, previous, take);
    done += take;
  }
  SecureWipe(previous, sizeof previous);
  SecureWipe(system, sizeof system);
  SecureWipe(&ctx, sizeof ctx);
}
