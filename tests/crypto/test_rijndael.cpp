// Rijndael against FIPS-197 and against libmcrypt's rijndael-128/-192/-256 (independent
// implementation), on both the AES-instruction path and the portable path.
#include "crypto/rijndael.h"

#include <gtest/gtest.h>
#include <mcrypt.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so "0aff" gives 0x0a, 0xff. The bound i + 1 < size drops an unpaired
// last digit, and an empty string gives an empty vector.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Keeps the low eight bits of each generator word. The callers seed rng with constants, so a
// failing case comes back with the same bytes on the next run.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// libmcrypt as the reference: algorithm "rijndael-<bits of block>", mode "ecb", "cbc" or "ncfb"
// (full-block CFB).
Bytes Mcrypt(bool encrypt, int blockSize, const char* mode, const Bytes& key, const Bytes& iv, Bytes data) {
  std::string algo = "rijndael-" + std::to_string(blockSize * 8);
  MCRYPT td = mcrypt_module_open(const_cast<char*>(algo.c_str()), nullptr, const_cast<char*>(mode), nullptr);
  EXPECT_TRUE(td != MCRYPT_FAILED);
  EXPECT_EQ(mcrypt_enc_get_block_size(td), blockSize);
  // The library takes a non-const IV pointer, so it gets a copy. An empty IV, which is how the ECB
  // cases call this, is passed as a null pointer.
  Bytes ivCopy = iv;
  EXPECT_EQ(mcrypt_generic_init(td, const_cast<uint8_t*>(key.data()), static_cast<int>(key.size()),
                                ivCopy.empty() ? nullptr : ivCopy.data()),
            0);
  // Both calls overwrite their buffer. data was taken by value, so the caller's vector stays
  // intact and the changed copy is returned.
  if (encrypt)
    mcrypt_generic(td, data.data(), static_cast<int>(data.size()));
  else
    mdecrypt_generic(td, data.data(), static_cast<int>(data.size()));
  mcrypt_generic_deinit(td);
  mcrypt_module_close(td);
  return data;
}

// Turns the outcome of f into a string, so one EXPECT_EQ checks both that it threw and what it
// said. An exception of another type is not caught here and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CRijndaelException& e) {
    return e.what();
  }
  return "(no exception)";
}

// Parameter: true runs the portable path, false the AES-instruction path.
class RijndaelTest : public ::testing::TestWithParam<bool> {
 protected:
  // The choice of path is static, shared by all CRijndael objects, so it has to be made before a
  // test body creates one. On a machine without the instructions the accelerated half is skipped
  // rather than run on the portable path.
  void SetUp() override {
    CRijndael::ForcePortable(GetParam());
    if (!GetParam() && !CRijndael::AcceleratedAvailable()) GTEST_SKIP() << "no AES instructions here";
  }
  // Undoes the static switch, so a portable run does not carry over into later tests in the same
  // process.
  void TearDown() override { CRijndael::ForcePortable(false); }
  bool Portable() const { return GetParam(); }
};

TEST_P(RijndaelTest, Fips197Vectors) {
  for (auto& c : vectors::Load("rijndael")) {
    SCOPED_TRACE(c["Key"]);
    Bytes key = FromHex(c["Key"]), plain = FromHex(c["Plain"]), cipher = FromHex(c["Cipher"]);
    CRijndael r;
    r.MakeKey(key.data(), nullptr, static_cast<int>(key.size()), 16);
    EXPECT_EQ(r.GetRounds(), std::stoi(c["Rounds"]));
    EXPECT_EQ(r.UsesAcceleration(), !Portable());
    Bytes out(16);
    r.EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(out, cipher);
    r.DecryptBlock(cipher.data(), out.data());
    EXPECT_EQ(out, plain);
    // Several blocks at once (the instruction path takes four at a time).
    Bytes many, expected;
    // Seven blocks make one group of four plus three left over, so both the grouped code and the
    // handling of the remainder are exercised.
    for (int i = 0; i < 7; ++i) {
      many.insert(many.end(), plain.begin(), plain.end());
      expected.insert(expected.end(), cipher.begin(), cipher.end());
    }
    Bytes outMany(many.size());
    r.Encrypt(many.data(), outMany.data(), many.size(), CRijndael::ECB);
    EXPECT_EQ(outMany, expected);
    r.Decrypt(expected.data(), outMany.data(), expected.size(), CRijndael::ECB);
    EXPECT_EQ(outMany, many);
  }
}

TEST_P(RijndaelTest, RoundsByKeyAndBlockLength) {
  const int lengths[] = {16, 24, 32};
  // The longer of key and block decides: max(key, block) / 4 + 6. A 16-byte key with a 32-byte
  // block gives 32 / 4 + 6 = 14, the same as the reverse pairing.
  const int expected[3][3] = {{10, 12, 14}, {12, 12, 14}, {14, 14, 14}};  // [key][block]
  uint8_t key[32] = {};
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 3; ++b) {
      CRijndael r;
      r.MakeKey(key, nullptr, lengths[k], lengths[b]);
      EXPECT_EQ(r.GetRounds(), expected[k][b]) << lengths[k] << " " << lengths[b];
      EXPECT_EQ(r.GetKeyLength(), lengths[k]);
      EXPECT_EQ(r.GetBlockSize(), lengths[b]);
    }
}

// Every key length and block length, ECB, CBC and full-block CFB, both directions, against
// libmcrypt; CBC and CFB also split across calls so the chain continues.
TEST_P(RijndaelTest, MatchesLibmcrypt) {
  std::mt19937 rng(20240611);
  const char* modes[] = {"ecb", "cbc", "ncfb"};
  const int modeIds[] = {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB};
  for (int blockSize : {16, 24, 32}) {
    for (int keyLength : {16, 24, 32}) {
      for (int m = 0; m < 3; ++m) {
        for (size_t blocks : {1u, 5u, 64u}) {
          SCOPED_TRACE(testing::Message() << "block " << blockSize << " key " << keyLength << " " << modes[m]
                                          << " blocks " << blocks);
          Bytes key = RandomBytes(rng, keyLength), iv = RandomBytes(rng, blockSize);
          Bytes plain = RandomBytes(rng, blocks * blockSize), noise = RandomBytes(rng, plain.size());
          Bytes refIv = m == 0 ? Bytes() : iv;
          Bytes refCipher = Mcrypt(true, blockSize, modes[m], key, refIv, plain);
          // Decryption is compared on random input of its own, not on the ciphertext just made, so
          // an error that cancels out in a round trip still shows.
          Bytes refPlain = Mcrypt(false, blockSize, modes[m], key, refIv, noise);

          CRijndael r;
          r.MakeKey(key.data(), iv.data(), keyLength, blockSize);
          Bytes out(plain.size());
          r.Encrypt(plain.data(), out.data(), plain.size(), modeIds[m]);
          EXPECT_EQ(out, refCipher);
          // Encrypting moved the chain on to the last ciphertext block; decryption has to start
          // from the IV again to match the reference, which was opened afresh.
          r.ResetChain();
          r.Decrypt(noise.data(), out.data(), noise.size(), modeIds[m]);
          EXPECT_EQ(out, refPlain);

          // In place, in two calls continuing the chain.
          size_t first = (blocks / 2) * blockSize;
          r.ResetChain();
          Bytes buf = plain;
          // With one block, first is 0 and this call is left out, because a length of zero throws.
          // With five 24-byte blocks the calls take 48 and then 72 bytes.
          if (first) r.Encrypt(buf.data(), buf.data(), first, modeIds[m]);
          r.Encrypt(buf.data() + first, buf.data() + first, buf.size() - first, modeIds[m]);
          EXPECT_EQ(buf, refCipher);
          r.ResetChain();
          if (first) r.Decrypt(buf.data(), buf.data(), first, modeIds[m]);
          r.Decrypt(buf.data() + first, buf.data() + first, buf.size() - first, modeIds[m]);
          EXPECT_EQ(buf, plain);
        }
      }
    }
  }
}

TEST_P(RijndaelTest, ChainContinuesUnlessReset) {
  std::mt19937 rng(7);
  // The first 32 bytes of material are the key and the next 32 the IV. With 32-byte blocks, plain
  // is exactly two blocks.
  Bytes material = RandomBytes(rng, 64), plain = RandomBytes(rng, 64);
  CRijndael r;
  r.MakeKey(material.data(), material.data() + 32, 32, 32);
  EXPECT_EQ(r.GetRounds(), 14);
  r.ResetChain();
  Bytes cipher(64), back(64);
  r.Encrypt(plain.data(), cipher.data(), 64, CRijndael::CBC);
  // Without ResetChain the first block is decrypted against the last ciphertext block.
  r.Decrypt(cipher.data(), back.data(), 64, CRijndael::CBC);
  EXPECT_NE(Bytes(back.begin(), back.begin() + 32), Bytes(plain.begin(), plain.begin() + 32));
  // The second block still comes out right, because CBC combines it with the first ciphertext
  // block, taken from the input itself. A wrong starting chain therefore damages only the first
  // block.
  EXPECT_EQ(Bytes(back.begin() + 32, back.end()), Bytes(plain.begin() + 32, plain.end()));
  r.ResetChain();
  r.Decrypt(cipher.data(), back.data(), 64, CRijndael::CBC);
  EXPECT_EQ(back, plain);

  // Any mode other than CBC and CFB is ECB.
  Bytes ecb(64), odd(64);
  r.Encrypt(plain.data(), ecb.data(), 64, CRijndael::ECB);
  r.Encrypt(plain.data(), odd.data(), 64, 7);
  EXPECT_EQ(odd, ecb);
  r.Encrypt(plain.data(), odd.data(), 64, -1);
  EXPECT_EQ(odd, ecb);
}

TEST_P(RijndaelTest, Errors) {
  uint8_t key[32] = {1}, buf[64] = {};
  struct Case {
    int keyLength, blockSize;
    const char* text;
  };
  // The key length is checked before the block length: 20 with 20 reports the key. The last two
  // rows have a valid key length, so the block length is reached.
  const Case bad[] = {
      {20, 16, "Incorrect key length"},   {20, 20, "Incorrect key length"},   {0, 0, "Incorrect key length"},
      {16, 20, "Incorrect block length"}, {32, 64, "Incorrect block length"},
  };
  for (const Case& c : bad) {
    CRijndael r;
    r.MakeKey(key, nullptr, 32, 32);  // a failed MakeKey drops the previous key too
    EXPECT_EQ(ErrorOf([&] { r.MakeKey(key, nullptr, c.keyLength, c.blockSize); }), c.text);
    EXPECT_FALSE(r.IsInitialized());
    EXPECT_EQ(ErrorOf([&] { r.Encrypt(buf, buf, 32, CRijndael::CBC); }), "Object not Initialized");
  }
  CRijndael r;
  // The lengths are valid here, so the null key alone causes the error. The object stays without a
  // key, which the next four calls rely on.
  EXPECT_EQ(ErrorOf([&] { r.MakeKey(nullptr, nullptr, 32, 32); }), "Empty key");
  EXPECT_EQ(ErrorOf([&] { r.ResetChain(); }), "Object not Initialized");
  EXPECT_EQ(ErrorOf([&] { r.EncryptBlock(buf, buf); }), "Object not Initialized");
  EXPECT_EQ(ErrorOf([&] { r.DecryptBlock(buf, buf); }), "Object not Initialized");
  EXPECT_EQ(ErrorOf([&] { r.Decrypt(buf, buf, 32, CRijndael::ECB); }), "Object not Initialized");

  r.MakeKey(key, key, 32, 32);
  // 48 is a multiple of 16 but not of the 32-byte block set above, so the check must use the
  // current block size. Zero is refused as well.
  for (size_t n : {size_t(0), size_t(31), size_t(33), size_t(48)}) {
    EXPECT_EQ(ErrorOf([&] { r.Encrypt(buf, buf, n, CRijndael::CBC); }), "Data not multiple of Block Size")
        << n;
    EXPECT_EQ(ErrorOf([&] { r.Decrypt(buf, buf, n, CRijndael::ECB); }), "Data not multiple of Block Size")
        << n;
  }
  // The exception is a std::exception for callers that catch broadly.
  try {
    r.Encrypt(buf, buf, 31);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Data not multiple of Block Size");
  }
}

// The parameter becomes a readable suffix in the test name, such as
// Paths/RijndaelTest.Errors/Portable for true.
INSTANTIATE_TEST_SUITE_P(Paths, RijndaelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Accelerated"; });

}  // namespace
