// Collecting entropy from the user's mouse into a byte pool (the random-data page of the password
// and entropy dialog). The dialog forwards each mouse movement and left click; this class mixes
// the event and the system's state into the pool with SHA-512 and tells the dialog what to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CEntropyCollector {
 public:
  static constexpr size_t kMinPoolSize = 64;
  static constexpr size_t kBytesPerStep = 10;
  static constexpr int kEventsPerStep = 2;
  static constexpr int kProgressStep = 10;

  struct SEventResult {
    bool bAdvanceProgress = false;  // move the progress bar on by one step
    bool bShowPool = false;         // refresh the pool's hexadecimal text
    bool bEnableContinue = false;   // the pool is full
  };

  // The pool belongs to the caller. A pool of at least 64 bytes is condensed once here (the dialog
  // opening); a smaller one, or none, makes every event do nothing.
  CEntropyCollector(uint8_t* pool, size_t size);

  bool IsUsable() const { return m_pPool != nullptr && m_nSize >= kMinPoolSize; }
  bool IsFull() const { return m_nPosition >= m_nSize; }
  size_t Position() const { return m_nPosition; }
  // Progress bar range: 2 x size rounded up to the next multiple of 10 (a multiple gains 10).
  int ProgressRange() const;

  // One mouse movement (leftClick false) or left click at (x, y) in the dialog.
  SEventResult OnEvent(int32_t x, int32_t y, bool leftClick);

  // Rewrites the pool 64 bytes at a time with the SHA-512 of the whole pool.
  void Condense();

  // The pool as one base-16 number of size / 4 little-endian words.
  std::string PoolText() const;

 private:
  void MixEvent(int32_t x, int32_t y);

  uint8_t* m_pPool;
  size_t m_nSize;
  size_t m_nPosition = 0;
  int m_nEventCount = 0;
};
