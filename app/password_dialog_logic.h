// What the password and entropy dialog computes, without widgets: the entropy pool's collection
// from pointer events with its condensing pass, the strength rating's word and colour, and the date
// and time-zone check.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Collects pointer events into an entropy pool owned by the caller.
class CEntropyCollector {
 public:
  static constexpr size_t kMinimumPool = 64;
  static constexpr size_t kBytesPerStep = 10;
  static constexpr int kEventsPerStep = 2;

  CEntropyCollector(uint8_t* pool, size_t size) : m_pPool(pool), m_nSize(size) {}

  bool Usable() const { return m_pPool != nullptr && m_nSize >= kMinimumPool; }
  bool Full() const { return m_nPosition >= m_nSize; }
  size_t Position() const { return m_nPosition; }
  // Progress bar range: twice the size raised to the next multiple of 10 (a multiple still gains 10).
  int ProgressMaximum() const { return static_cast<int>((2 * m_nSize / 10 + 1) * 10); }

  struct SEventResult {
    bool bCounted = false;    // the event went into the pool
    bool bProgress = false;   // advance the progress bar by one step
    bool bShowText = false;   // show the pool's hexadecimal text
    bool bFull = false;       // the pool is full: "Continue" may be enabled
  };
  // One pointer movement or left click at (x, y) in the dialog.
  SEventResult Event(int x, int y, bool click);
  // Hashes the whole pool over itself, 64 bytes at a time.
  void Condense();
  // The pool as hexadecimal text (the pool's bytes as one number of size/4 words).
  std::string HexText() const;

 private:
  uint8_t* m_pPool;
  size_t m_nSize;
  size_t m_nPosition = 0;
  int m_nEventCount = 0;
};

// The date and time-zone check of a signing: the local time zone's name, the current time and the
// difference to GMT in minutes, and the text that asks to confirm them.
struct STimeZoneCheck {
  bool bOk = false;
  std::string sTimeZone;
  time_t tTime = 0;
  int nGMTDifference = 0;
};
STimeZoneCheck CheckTimeZone(time_t now);
QString TimeZoneText(const STimeZoneCheck& check);

