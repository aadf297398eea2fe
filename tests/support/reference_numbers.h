// The independent references of the tests and benchmarks for numbers and RSA keys: GMP values and
// OpenSSL keys built from, and read back into, the system's little-endian 32-bit words.
#pragma once

#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace reference {

using Words32 = std::vector<uint32_t>;

// An mpz_t that cleans up after itself, made from words (least significant first).
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  Mpz(const uint32_t* a, size_t n) {
    mpz_init(z);
    if (n) mpz_import(z, n, -1, sizeof(uint32_t), 0, 0, a);
  }
  explicit Mpz(const Words32& a) : Mpz(a.data(), a.size()) {}
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  operator mpz_ptr() { return z; }
  mpz_ptr operator->() { return z; }  // for the macro forms (mpz_sgn, mpz_cmp_ui)
};

// The low n words of a GMP value.
inline Words32 Words(mpz_srcptr z, size_t n) {
  Words32 out(n + mpz_size(z) * 2 + 2, 0);
  size_t count = 0;
  mpz_export(out.data(), &count, -1, sizeof(uint32_t), 0, 0, z);
  out.resize(n);
  return out;
}

// The low `words` words of an OpenSSL number.
inline Words32 BnWords(const BIGNUM* bn, size_t words) {
  std::vector<unsigned char> le(words * 4);
  if (BN_bn2lebinpad(bn, le.data(), static_cast<int>(le.size())) < 0) throw std::runtime_error("bn2lebinpad");
  Words32 w(words);
  for (size_t i = 0; i < words; ++i)
    w[i] = uint32_t{le[4 * i]} | uint32_t{le[4 * i + 1]} << 8 | uint32_t{le[4 * i + 2]} << 16 |
           uint32_t{le[4 * i + 3]} << 24;
  return w;
}

// An OpenSSL RSA key from named parts: a public exponent and words (least significant first) for
// each other part; `selection` is EVP_PKEY_KEYPAIR or EVP_PKEY_PUBLIC_KEY. Null when OpenSSL refuses
// them. The caller frees it with EVP_PKEY_free.
struct RsaPart {
  const char* name;
  const uint32_t* words;
  size_t count;
};
inline EVP_PKEY* RsaKeyFromParts(uint32_t e, std::initializer_list<RsaPart> parts, int selection) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* exponent = BN_new();
  BN_set_word(exponent, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, exponent);
  std::vector<BIGNUM*> owned{exponent};
  for (const RsaPart& part : parts) {
    BIGNUM* b = BN_lebin2bn(reinterpret_cast<const unsigned char*>(part.words), int(part.count * 4), nullptr);
    owned.push_back(b);
    OSSL_PARAM_BLD_push_BN(bld, part.name, b);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, selection, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : owned) BN_clear_free(b);
  return key;
}

// An OpenSSL RSA key pair (public exponent 65537) from the seven parts of one of ours.
inline EVP_PKEY* RsaKeyFromWords(const Words32& n, const Words32& d, const Words32& p, const Words32& q,
                                 const Words32& dp, const Words32& dq, const Words32& qinv) {
  auto part = [](const char* name, const Words32& w) { return RsaPart{name, w.data(), w.size()}; };
  return RsaKeyFromParts(
      65537,
      {part(OSSL_PKEY_PARAM_RSA_N, n), part(OSSL_PKEY_PARAM_RSA_D, d), part(OSSL_PKEY_PARAM_RSA_FACTOR1, p),
       part(OSSL_PKEY_PARAM_RSA_FACTOR2, q), part(OSSL_PKEY_PARAM_RSA_EXPONENT1, dp),
       part(OSSL_PKEY_PARAM_RSA_EXPONENT2, dq), part(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv)},
      EVP_PKEY_KEYPAIR);
}

// An OpenSSL RSA public key from a modulus of ours and its exponent.
inline EVP_PKEY* RsaPublicKeyFromWords(const uint32_t* n, size_t words, uint32_t e) {
  return RsaKeyFromParts(e, {RsaPart{OSSL_PKEY_PARAM_RSA_N, n, words}}, EVP_PKEY_PUBLIC_KEY);
}

}  // namespace reference
