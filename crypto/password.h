// Turning a password into key material, and the password envelope in which private keys and
// other small secrets are stored.
//
// Key material is 64 bytes: bytes 0-31 the Rijndael key, bytes 32-63 the initial chaining value
// (32-byte key, 32-byte block, CBC). An envelope is the encryption of
//   [CRC-16 of everything after it, low byte first][payload][zero padding to a multiple of 32]
// and has that length; nothing records the payload length, so decryption returns the padding too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kPasswordHashSize = 64;
constexpr int kPasswordStretchRounds = 65000;
constexpr size_t kEnvelopeBlockSize = 32;

// The stretched, salted password hash: h = SHA-512(password || salt), then 65,000 times
// h = SHA-512(h || password). The password is its single-byte text without terminator.
// Returns false (hash untouched) for an empty password or when memory runs out.
bool StretchPasswordHash(const void* password, size_t length, uint8_t hash[kPasswordHashSize]);

// Length of the envelope for an n-byte payload: n + 2 rounded up to a multiple of 32.
size_t EnvelopeSize(size_t n);

// Wraps n payload bytes under the key material. Returns false and leaves envelope empty when the
// payload or key material is missing or the cipher fails.
bool EncryptWithPasswordHash(const void* payload, size_t n, const uint8_t* keyMaterial,
                             std::vector<uint8_t>& envelope);

// Unwraps an envelope: writes length - 2 bytes (payload and its zero padding) to payload, which
// must have room for them. Fails, writing nothing, when length is not a positive multiple of 32,
// data or key material are missing, the cipher fails, or the check value does not match (a wrong
// password, as a rule).
bool DecryptWithPasswordHash(const void* envelope, size_t length, const uint8_t* keyMaterial,
                             uint8_t* payload);

// The same into a byte vector (use one that wipes itself for key material); empty on failure.
template <typename Bytes>
bool DecryptWithPasswordHash(const void* envelope, size_t length, const uint8_t* keyMaterial,
                             Bytes& payload) {
  payload.clear();
  if (length < 2 || length % kEnvelopeBlockSize != 0) return false;
  payload.resize(length - 2);
  if (DecryptWithPasswordHash(envelope, length, keyMaterial, payload.data())) return true;
  payload.clear();
  return false;
}
