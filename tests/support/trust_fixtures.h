// Fixtures for the signing and validation tests: RSA key pairs made by OpenSSL (fast, and an
// independent source), records filled with them, and the test installation's root keys.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/signature_data.h"
#include "tests/support/reference_numbers.h"

namespace trust_test {

using reference::BnWords;

// Fills the record with a fresh key pair of `words` 32-bit words (public exponent 65537), in the
// layout the key generation hands to a record: P > Q, all CRT parts words/2 long.
inline void GiveKeyPair(CSignatureData& record, int words) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(words) * 32);
  if (!pkey) throw std::runtime_error("keygen");
  BIGNUM *n = nullptr, *d = nullptr, *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, &p);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, &q);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, &dp);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, &dq);
  if (BN_cmp(p, q) < 0) {
    std::swap(p, q);
    std::swap(dp, dq);
  }
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* qinv = BN_mod_inverse(nullptr, q, p, ctx);
  const size_t w = static_cast<size_t>(words), h = w / 2;
  auto N = BnWords(n, w), D = BnWords(d, w);
  auto P = BnWords(p, h), Q = BnWords(q, h), DP = BnWords(dp, h), DQ = BnWords(dq, h), QI = BnWords(qinv, h);
  record.SetPublicKey(N.data(), w);
  record.SetPrivateKey(D.data(), w, P.data(), Q.data(), DP.data(), DQ.data(), QI.data(), h);
  record.m_nPublicExponent = 65537;
  for (BIGNUM* b : {n, d, p, q, dp, dq, qinv}) BN_clear_free(b);
  BN_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

inline std::string SourcePath(const std::string& relative) {
  return std::string(QUILLORA_SOURCE_DIR) + "/" + relative;
}

}  // namespace trust_test
