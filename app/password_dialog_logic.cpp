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

SStrengthRating RateStrength(int bits) {
  if (bits < 10) return {"Bad", QColor(255, std::clamp(bits, 0, 255), std::clamp(bits, 0, 255))};
  if (bits < 30) return {"Low", QColor(253, 255, std::min(bits + 127, 255))};
  auto green = [bits](int top) {
    const int v = std::max(top - bits, 0);
    return QColor(v, 255, v);
  };
  if (bits <= 64) return {"Medium", green(240)};
  if (bits <= 84) return {"good", green(200)};
  return {"Very good", green(100)};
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

int PasswordStrengthBits(const std::string& password) {
  if (password.empty()) return 0;
  bool control = false, upper = false, lower = false, digits = false, punctuation = false, other = false,
       del = false;
  int differenceCount[512] = {};
  int byteCount[256] = {};
  double weight = 1.0;
  double length = 0.0;
  for (size_t i = 0; i < password.size(); ++i) {
    const int c = static_cast<signed char>(password[i]);
    if (c < 32) control = true;
    else if (c >= 65 && c <= 90) upper = true;
    else if (c >= 97 && c <= 122) lower = true;
    else if (c >= 48 && c <= 57) digits = true;
    else if (c <= 47) punctuation = true;
    else if (c == 127) del = true;
    else other = true;
    if (i > 0) {
      const int d = c - static_cast<signed char>(password[i - 1]) + 256;
      if (differenceCount[d] > 0) {
        weight = 1.0 / ++differenceCount[d];
      } else {
        differenceCount[d] = 1;
      }
    }
    const int b = c + 128;
    if (byteCount[b] > 0) {
      length += weight / ++byteCount[b];
    } else {
      byteCount[b] = 1;
      length += weight;
    }
  }
  const int alphabet = (control ? 60 : 0) + (upper ? 26 : 0) + (lower ? 26 : 0) + (digits ? 10 : 0) +
                       (punctuation ? 16 : 0) + (other ? 17 : 0) + (del ? 112 : 0);
  return static_cast<int>(std::ceil(std::log2(static_cast<double>(alphabet)) * length - 1e-9));
}
