// The cryptographic toolbox: one object per operation (key generation, signing, verification,
// printing of numbers), created on the stack and discarded with it. It holds the random generator
// and offers the big-number and RSA operations as its own methods; only the random words use its
// state. Each algorithm lives in its own file behind this facade.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/password.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha512.h"

class ILogSink;

class CCryptoToolbox : public CRandomGenerator, public CBigNumber {
 public:
  CCryptoToolbox() = default;

  // --- RSA (crypto/rsa.h); the prime search draws its words from this toolbox's generator ---
  int RSAGenerateKey(DIGIT_T* N, DIGIT_T* D, DIGIT_T* P, DIGIT_T* Q, DIGIT_T* DP, DIGIT_T* DQ, DIGIT_T* Qinv,
                     size_t nSize, size_t pWords, size_t qWords, DIGIT_T E, const uint8_t* seed,
                     size_t seedLength) {
    return CRSA::RSAGenerateKey(*this, N, D, P, Q, DP, DQ, Qinv, nSize, pWords, qWords, E, seed, seedLength);
  }
  int RSAGeneratePrime(DIGIT_T* p, DIGIT_T E, size_t words, int tries) {
    return CRSA::RSAGeneratePrime(*this, p, E, words, tries);
  }
  int BNGeneratePrime(DIGIT_T* p, size_t words) { return CRSA::BNGeneratePrime(*this, p, words); }
  int BNIsPrime(const DIGIT_T* w, size_t n, int rounds) { return CRSA::BNIsPrime(*this, w, n, rounds); }
  int BNRabinMiller(const DIGIT_T* w, size_t n, int rounds) {
    return CRSA::BNRabinMiller(*this, w, n, rounds);
  }
  static int RSAEncrypt(DIGIT_T* c, const DIGIT_T* m, const DIGIT_T* N, size_t nSize, DIGIT_T E) {
    return CRSA::RSAEncrypt(c, m, N, nSize, E);
  }
  static int RSADecryptCRT(DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* P, const DIGIT_T* Q,
                           const DIGIT_T* DP, const DIGIT_T* DQ, const DIGIT_T* Qinv, size_t nSize,
                           ILogSink& log) {
    return CRSA::RSADecryptCRT(m, c, P, Q, DP, DQ, Qinv, nSize, log);
  }
  // The blinded, checked private-key operation; the blinding factors come from this toolbox.
  int RSAPrivate(DIGIT_T* m, const DIGIT_T* c, const DIGIT_T* N, DIGIT_T E, const DIGIT_T* P,
                 const DIGIT_T* Q, const DIGIT_T* DP, const DIGIT_T* DQ, const DIGIT_T* Qinv, size_t nSize,
                 ILogSink& log) {
    return CRSA::RSAPrivate(*this, m, c, N, E, P, Q, DP, DQ, Qinv, nSize, log);
  }
  // --- hashes and password protection (crypto/sha512.h, sha1.h, password.h) ---
  static void Sha512(const void* data, size_t length, uint8_t* digest) { ::Sha512(data, length, digest); }
  static void Sha512Init(CSha512Context& ctx) { ::Sha512Init(ctx); }
  static void Sha512Update(CSha512Context& ctx, const void* data, size_t length) {
    ::Sha512Update(ctx, data, length);
  }
  static void Sha512Final(CSha512Context& ctx, uint8_t* digest) { ::Sha512Final(ctx, digest); }
  static void Sha1(const void* data, size_t length, uint8_t* digest) { ::Sha1(data, length, digest); }
  static void Sha1Init(CSha1Context& ctx) { ::Sha1Init(ctx); }
  static void Sha1Update(CSha1Context& ctx, const void* data, size_t length) {
    ::Sha1Update(ctx, data, length);
  }
  static void Sha1Final(const CSha1Context& ctx, uint8_t* digest) { ::Sha1Final(ctx, digest); }
  static bool EncryptWithPasswordHash(const void* payload, size_t n, const uint8_t* keyMaterial,
                                      std::vector<uint8_t>& envelope) {
    return ::EncryptWithPasswordHash(payload, n, keyMaterial, envelope);
  }
  static bool DecryptWithPasswordHash(const void* envelope, size_t length, const uint8_t* keyMaterial,
                                      uint8_t* payload) {
    return ::DecryptWithPasswordHash(envelope, length, keyMaterial, payload);
  }
};
