#include "app/password_dialog_logic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/sha512.h"
#include "crypto/system_state.h"

namespace {

void PutLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

CEntropyCollector::SEventResult CEntropyCollector::Event(int x, int y, bool click) {
  SEventResult result;
  if (!Usable()) return result;
  if (Full()) {
    result.bFull = true;
    return result;
  }
  const size_t w = std::min<size_t>(64, m_nSize - m_nPosition);
  uint8_t block[64] = {};
  std::memcpy(block, m_pPool + m_nPosition, w);
  uint8_t fileTime[8];
  const uint64_t ft = systemstate::FileTimeNow();
  for (int i = 0; i < 8; ++i) fileTime[i] = static_cast<uint8_t>(ft >> (8 * i));
  uint8_t tick[4], counter[4], px[4], py[4];
  PutLe32(tick, systemstate::TickCountMs());
  PutLe32(counter, static_cast<uint32_t>(systemstate::PerformanceCounter()));
  PutLe32(px, static_cast<uint32_t>(x));
  PutLe32(py, static_cast<uint32_t>(y));
  uint8_t memory[systemstate::kMemoryStatusSize];
  systemstate::MemoryStatus(memory);

  CSha512Context ctx;
  Sha512Init(ctx);
  Sha512Update(ctx, block, sizeof block);
  Sha512Update(ctx, fileTime, sizeof fileTime);
  Sha512Update(ctx, tick, sizeof tick);
  Sha512Update(ctx, memory, sizeof memory);
  Sha512Update(ctx, counter, sizeof counter);
  Sha512Update(ctx, px, sizeof px);
  Sha512Update(ctx, py, sizeof py);
  uint8_t digest[kSha512DigestSize];
  Sha512Final(ctx, digest);
  std::memcpy(m_pPool + m_nPosition, digest, w);
  std::memset(digest, 0, sizeof digest);
  std::memset(block, 0, sizeof block);
  result.bCounted = true;

  if (++m_nEventCount >= kEventsPerStep) {
    m_nEventCount = 0;
    m_nPosition += kBytesPerStep;
    if (m_nPosition % 3 == 0) Condense();
    if (m_nPosition == kBytesPerStep || m_nPosition == 210 * kBytesPerStep) {
      Condense();
      result.bShowText = true;
    }
  }
  if (!Full()) {
    result.bProgress = true;
  } else {
    Condense();
    result.bShowText = true;
    result.bFull = true;
  }
  if (click) Condense();
  return result;
}

void CEntropyCollector::Condense() {
  if (!Usable()) return;
  uint8_t digest[kSha512DigestSize];
  for (size_t offset = 0; offset < m_nSize; offset += 64) {
    Sha512(m_pPool, m_nSize, digest);
    std::memcpy(m_pPool + offset, digest, std::min<size_t>(64, m_nSize - offset));
  }
  std::memset(digest, 0, sizeof digest);
}

std::string CEntropyCollector::HexText() const {
  if (!Usable()) return std::string();
  const size_t words = m_nSize / 4;
  std::vector<DIGIT_T> number(words);
  for (size_t i = 0; i < words; ++i) {
    number[i] = static_cast<DIGIT_T>(m_pPool[4 * i] | (m_pPool[4 * i + 1] << 8) | (m_pPool[4 * i + 2] << 16) |
                                     (static_cast<uint32_t>(m_pPool[4 * i + 3]) << 24));
  }
  std::string text = CBigNumber::BNToText(number.data(), words, 16);
  std::fill(number.begin(), number.end(), 0);
  return text;
}

STimeZoneCheck CheckTimeZone(time_t now) {
  STimeZoneCheck check;
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr || local.tm_zone == nullptr) return check;
  check.sTimeZone = local.tm_zone;
  check.tTime = now;
  check.nGMTDifference = static_cast<int>(local.tm_gmtoff / 60);
  check.bOk = !check.sTimeZone.empty();
  return check;
}

QString TimeZoneText(const STimeZoneCheck& check) {
  if (!check.bOk) {
    return "Error could not receive the time zone information.\r\nThe software does not have the required "
           "privileges (try to run as administrator).\r\n Please press cancel.";
  }
  struct tm local {};
  localtime_r(&check.tTime, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  char line[256];
  snprintf(line, sizeof line, "Time zone: %s, (GMT difference %+0.2f hours).\r\n", check.sTimeZone.c_str(),
           check.nGMTDifference / 60.0);
  return QString::fromLatin1(line) + QString("Date: %1\r\n").arg(date) + "\r\nPlease confirm the Date and Time zone.";
}

