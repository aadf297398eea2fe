// The random generator of the cryptographic toolbox: an MT19937 state filled directly with seed
// bytes (or, on first use, from the system-state mixer), tempered MT19937 output words.
#pragma once

#include <cstddef>
#include <cstdint>

class CRandomGenerator {
 public:
  static constexpr size_t kStateWords = 624;
  static constexpr size_t kStateBytes = kStateWords * 4;  // 2,496

  CRandomGenerator();
  ~CRandomGenerator();  // wipes the state
  CRandomGenerator(const CRandomGenerator&) = delete;
  CRandomGenerator& operator=(const CRandomGenerator&) = delete;

  // A 32-bit word; seeds from the system-state mixer first when not seeded.
  uint32_t RandomWord();
  // Copies min(length, 2,496) bytes into the state (four bytes per word, little-endian), fills the
  // rest from the system-state mixer, marks the generator seeded and forces a regeneration.
  void SeedRandom(const uint8_t* bytes, size_t length);
  // Fills n bytes from the SHA-1 mixer over system state.
  static void MixSystemState(uint8_t* buffer, size_t n);

  bool IsSeeded() const { return m_bSeeded; }
  const uint32_t* State() const { return m_state; }
  size_t Index() const { return m_nIndex; }

 private:
  void Regenerate();

  uint32_t m_state[kStateWords];
  size_t m_nIndex;
  bool m_bSeeded;
};
