// The random generator of the cryptographic toolbox: an MT19937 state filled directly with seed
// bytes (or, on first use, from the system-state mixer), tempered MT19937 output words.
//
// Neither the collected entropy nor the system state is trusted to be unpredictable on its own:
// every seeding XORs a full state of the operating system's randomness (getrandom()) into the
// state, and every round of the mixer hashes 64 bytes of it as well.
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

  // Where the operating system's randomness comes from; it fills all n bytes or does not return.
  using SystemRandomSource = void (*)(uint8_t* buffer, size_t n);
  static constexpr size_t kSystemBytesPerMixerRound = 64;
  // Installs a source (tests keep a fixed one so that seeded sequences stay reproducible; a source
  // of zeros leaves every seed exactly as given). nullptr restores getrandom(). Returns the
  // previous source.
  static SystemRandomSource SetSystemRandomSource(SystemRandomSource source);
  // n bytes from the current source.
  static void SystemRandom(uint8_t* buffer, size_t n);

  // A 32-bit word; seeds from the system-state mixer first when not seeded.
  uint32_t RandomWord();
  // Copies min(length, 2,496) bytes into the state (four bytes per word, little-endian), fills the
  // rest from the system-state mixer, XORs 2,496 bytes of system randomness over the whole state,
  // marks the generator seeded and forces a regeneration.
  void SeedRandom(const uint8_t* bytes, size_t length);
  // Fills n bytes from the SHA-1 mixer over system state and system randomness.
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
