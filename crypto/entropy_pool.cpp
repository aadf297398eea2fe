/*
 * Stirs mouse events into a caller-owned pool by replacing a window of it with a SHA-512 digest of
 * its old bytes, system readings and the coordinates. OnEvent drives this: MixEvent rewrites the
 * window at m_nPosition, which moves on after every second event, and Condense at intervals
 * spreads the change over the whole pool. Once the position reaches the pool's size, further
 * events change nothing.
 */
#include "crypto/entropy_pool.h"

#include <cstring>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha512.h"
#include "crypto/system_state.h"

CEntropyCollector::CEntropyCollector(uint8_t* pool, size_t size) : m_pPool(pool), m_nSize(size) {
  if (IsUsable()) Condense();
}

int CEntropyCollector::ProgressRange() const {
  // Each event short of full moves the bar by 10. With 64 bytes the 14th event fills the pool, and
  // the 13 before it cover the range of 130.
  return static_cast<int>((2 * m_nSize / kProgressStep + 1) * kProgressStep);
}

void CEntropyCollector::Condense() {
  if (!IsUsable()) return;
  uint8_t digest[kSha512DigestSize];
  for (size_t offset = 0; offset < m_nSize; offset += kSha512DigestSize) {
    // Hashing the partly rewritten pool again in each round makes later blocks depend on the
    // earlier digests.
    Sha512(m_pPool, m_nSize, digest);
    size_t n = m_nSize - offset < kSha512DigestSize ? m_nSize - offset : kSha512DigestSize;
    std::memcpy(m_pPool + offset, digest, n);
  }
  SecureWipe(digest, sizeof digest);
}

void CEntropyCollector::MixEvent(int32_t x, int32_t y) {
  // Needs m_nPosition below m_nSize, which OnEvent ensures, or the subtraction wraps. At position
  // 60 of 64, w is 4 and the rest of block stays zero.
  const size_t w = m_nSize - m_nPosition < 64 ? m_nSize - m_nPosition : 64;
  uint8_t block[64] = {0};
  std::memcpy(block, m_pPool + m_nPosition, w);
  const uint64_t fileTime = systemstate::FileTimeNow();
  const uint32_t tick = systemstate::TickCountMs();
  uint8_t memory[systemstate::kMemoryStatusSize];
  systemstate::MemoryStatus(memory);
  const uint32_t counter = static_cast<uint32_t>(systemstate::PerformanceCounter());
  CSha512Context ctx;
  Sha512Init(ctx);
  Sha512Update(ctx, block, sizeof block);
  Sha512Update(ctx, &fileTime, 8);
  Sha512Update(ctx, &tick, 4);
  Sha512Update(ctx, memory, sizeof memory);
  Sha512Update(ctx, &counter, 4);
  Sha512Update(ctx, &x, 4);
  Sha512Update(ctx, &y, 4);
  uint8_t digest[kSha512DigestSize];
  Sha512Final(ctx, digest);
  std::memcpy(m_pPool + m_nPosition, digest, w);
  SecureWipe(block, sizeof block);
  SecureWipe(digest, sizeof digest);
}

CEntropyCollector::SEventResult CEntropyCollector::OnEvent(int32_t x, int32_t y, bool leftClick) {
  SEventResult result;
  if (!IsUsable()) return result;
  if (IsFull()) {
    result.bEnableContinue = true;
    return result;
  }
  MixEvent(x, y);
  if (++m_nEventCount >= kEventsPerStep) {
    m_nEventCount = 0;
    m_nPosition += kBytesPerStep;
    // Positions are multiples of 10, so this holds at every third step: 30, 60, 90.
    if (m_nPosition % 3 == 0) Condense();
    if (m_nPosition == kBytesPerStep || m_nPosition == 210 * kBytesPerStep) {
      Condense();
      result.bShowPool = true;
    }
  }
  if (!IsFull()) {
    result.bAdvanceProgress = true;
  } else {
    Condense();
    result.bShowPool = true;
    result.bEnableContinue = true;
  }
  if (leftClick) Condense();
  return result;
}

std::string CEntropyCollector::PoolText() const {
  if (!IsUsable()) return std::string();
  std::vector<DIGIT_T> words(m_nSize / 4);
  std::memcpy(words.data(), m_pPool, words.size() * 4);
  std::string text = CBigNumber::BNToText(words.data(), words.size(), 16);
  SecureWipe(words.data(), words.size() * 4);
  return text;
}
