// Rijndael block cipher with every key and block length of the original cipher (16, 24 or 32
// bytes each), in a cipher object that holds one expanded key and one chaining value and
// encrypts or decrypts whole buffers in ECB, CBC or CFB mode.
//
// Note that a 32-byte block is not AES: AES is the 16-byte-block subset only.
//
// Usage (what the system's callers do):
//
//   CRijndael cipher;
//   cipher.MakeKey(keyMaterial, keyMaterial + 32, 32, 32);   // key, initial chaining value
//   cipher.ResetChain();
//   cipher.Encrypt(buffer, buffer, size, CRijndael::CBC);    // in place is allowed
//
// Errors are raised as CRijndaelException, whose what() is one of these exact texts:
//   "Empty key"                        MakeKey without a key (null pointer)
//   "Incorrect key length"             key length not 16, 24 or 32 (tested before the block length)
//   "Incorrect block length"           block length not 16, 24 or 32
//   "Object not Initialized"           any block or buffer operation, or ResetChain, before a key
//   "Data not multiple of Block Size"  Encrypt or Decrypt with n == 0 or n not a block multiple
// A failed MakeKey leaves the object uninitialized (even when it held a key before).
//
// The object is not thread-safe; create one per operation. Its destructor wipes the key schedules
// and chaining values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

class CRijndaelException : public std::exception {
 public:
  explicit CRijndaelException(const char* text) : m_sText(text) {}
  const char* what() const noexcept override { return m_sText.c_str(); }

 private:
  std::string m_sText;
};

class CRijndael {
 public:
  // Modes of Encrypt and Decrypt; any value other than CBC and CFB is ECB.
  enum { ECB = 0, CBC = 1, CFB = 2 };
  enum { DEFAULT_BLOCK_SIZE = 16, MAX_BLOCK_SIZE = 32, MAX_ROUNDS = 14, MAX_KC = 8, MAX_BC = 8 };

  CRijndael();
  ~CRijndael();
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;

  // Expands `key` (keyLength bytes) into the encryption and decryption schedules and sets the
  // initial and current chaining value from `chain` (blockSize bytes; null means all zero).
  void MakeKey(const void* key, const void* chain, int keyLength = DEFAULT_BLOCK_SIZE,
               int blockSize = DEFAULT_BLOCK_SIZE);
  // Current chaining value <- initial chaining value.
  void ResetChain();

  // One block (GetBlockSize() bytes) in, one block out; in and out may be the same buffer.
  void EncryptBlock(const void* in, void* result);
  void DecryptBlock(const void* in, void* result);

  // n bytes (a positive multiple of the block size) in the given mode. The chaining value is left
  // at its final state, so a later call continues the chain unless ResetChain intervenes.
  // in and result may be the same buffer.
  void Encrypt(const void* in, void* result, size_t n, int mode = ECB);
  void Decrypt(const void* in, void* result, size_t n, int mode = ECB);

  bool IsInitialized() const { return m_bKeyInit; }
  int GetKeyLength() const;  // throws "Object not Initialized"
  int GetBlockSize() const;  // throws "Object not Initialized"
  int GetRounds() const;     // throws "Object not Initialized"

  // Whether this machine's AES instructions are used (for 16- and 32-byte blocks). They are
  // unless the processor lacks them, QUILLORA_PORTABLE_CRYPTO is set to a non-empty value other
  // than "0" in the environment, or ForcePortable(true) was called. The choice is made in MakeKey.
  static bool AcceleratedAvailable();
  static void ForcePortable(bool portable);
  bool UsesAcceleration() const { return m_bAccelerated; }

 private:
  void CheckInitialized() const;
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks);  // ECB over whole blocks
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks);
  void Wipe();

  // Round keys as words (column words, most significant byte = row 0) for the portable path.
  uint32_t m_Ke[MAX_ROUNDS + 1][MAX_BC];
  uint32_t m_Kd[MAX_ROUNDS + 1][MAX_BC];
  // The same round keys in byte order (state layout) for the accelerated path.
  alignas(16) uint8_t m_abKe[(MAX_ROUNDS + 1) * MAX_BLOCK_SIZE];
  alignas(16) uint8_t m_abKd[(MAX_ROUNDS + 1) * MAX_BLOCK_SIZE];
  uint8_t m_chain0[MAX_BLOCK_SIZE];  // initial chaining value
  uint8_t m_chain[MAX_BLOCK_SIZE];   // current chaining value
  int m_keylength;
  int m_blockSize;
  int m_iROUNDS;
  bool m_bKeyInit;
  bool m_bAccelerated;
};
