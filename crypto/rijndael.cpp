// Rijndael: portable implementation with combined round tables, dispatching to the processor's
// AES instructions (rijndael_aesni.cpp) for 16- and 32-byte blocks where they exist.
#include "crypto/rijndael.h"

#include <string.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/rijndael_aesni.h"

namespace {

// ---- Tables, all derived from the cipher's definition at compile time ----

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8): a is doubled with reduction at each step and added by
// XOR wherever b has a 1 bit. For example 0x57 times 3 is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// Square-and-multiply over the bits of 254. Zero has no inverse and is mapped to itself, which the
// S-box construction requires.
constexpr uint8_t GfInverse(uint8_t x) {
  if (x == 0) return 0;
  // x^254 = x^-1 in GF(2^8).
  uint8_t result = 1, base = x;
  for (int e = 254; e; e >>= 1) {
    if (e & 1) result = GfMul(result, base);
    base = GfMul(base, base);
  }
  return result;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// Lookup tables that merge byte substitution and column mixing. Within T1 to T4, and within T5 to
// T8, the tables hold the same words rotated by one more byte each, one table for each row of a
// column.
struct Tables {
  uint8_t S[256];
  uint8_t Si[256];
  uint32_t T1[256], T2[256], T3[256], T4[256];  // encryption round
  uint32_t T5[256], T6[256], T7[256], T8[256];  // decryption round
  uint8_t rcon[30];
};

// n must lie between 1 and 31, since a shift by 32 is undefined.
constexpr uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = GfInverse(static_cast<uint8_t>(i));
    // The affine step of the S-box. For i = 0 the inverse is 0 and the result 0x63; for i = 1 the
    // rotations XOR to 0x1F, and 0x1F ^ 0x63 = 0x7C.
    uint8_t s = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
    t.S[i] = s;
    t.Si[s] = static_cast<uint8_t>(i);
  }
  // A separate loop, because Si is filled in the order of S values and is complete only once the
  // first loop has ended.
  for (int i = 0; i < 256; ++i) {
    uint32_t s = t.S[i];
    // The column that a byte in row 0 contributes: 2s, s, s, 3s from the top byte down. For i = 0,
    // s is 0x63 and the entry is 0xC66363A5.
    uint32_t e = (uint32_t(GfMul(s, 2)) << 24) | (s << 16) | (s << 8) | GfMul(s, 3);
    t.T1[i] = e;
    t.T2[i] = Ror32(e, 8);
    t.T3[i] = Ror32(e, 16);
    t.T4[i] = Ror32(e, 24);
    uint8_t si = t.Si[i];
    // The same for decryption, with the inverse mixing factors 14, 9, 13 and 11 applied to the
    // inverse S-box value.
    uint32_t d = (uint32_t(GfMul(si, 14)) << 24) | (uint32_t(GfMul(si, 9)) << 16) |
                 (uint32_t(GfMul(si, 13)) << 8) | GfMul(si, 11);
    t.T5[i] = d;
    t.T6[i] = Ror32(d, 8);
    t.T7[i] = Ror32(d, 16);
    t.T8[i] = Ror32(d, 24);
  }
  // Successive doublings of 1. Ten entries would do for 16-byte blocks, but a 16-byte key with a
  // 32-byte block expands to 120 words and reads up to index 116 / 4 - 1 = 28.
  uint8_t r = 1;
  for (int i = 0; i < 30; ++i) {
    t.rcon[i] = r;
    r = XTime(r);
  }
  return t;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables.S[0] == 0x63 && kTables.S[1] == 0x7C && kTables.S[2] == 0x77 && kTables.S[3] == 0x7B);
static_assert(kTables.rcon[8] == 0x1B && kTables.rcon[9] == 0x36);

const uint8_t* const S = kTables.S;
const uint8_t* const Si = kTables.Si;
const uint32_t* const T1 = kTables.T1;
const uint32_t* const T2 = kTables.T2;
const uint32_t* const T3 = kTables.T3;
const uint32_t* const T4 = kTables.T4;
const uint32_t* const T5 = kTables.T5;
const uint32_t* const T6 = kTables.T6;
const uint32_t* const T7 = kTables.T7;
const uint32_t* const T8 = kTables.T8;

// Puts the first byte, row 0 of a column, into the top bits. Going byte by byte makes it
// independent of alignment and host byte order.
inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// T5 to T8 apply the inverse S-box before mixing. Looking up S first cancels that, leaving the
// inverse column mixing alone, as the decryption round keys need.
inline uint32_t InvMixColumnWord(uint32_t w) {
  return T5[S[w >> 24]] ^ T6[S[(w >> 16) & 0xFF]] ^ T7[S[(w >> 8) & 0xFF]] ^ T8[S[w & 0xFF]];
}

// Row shift offsets of rows 1, 2, 3 by number of columns.
template <int NB>
constexpr int kShift1 = 1;
// Blocks of four and six columns shift rows 1 to 3 by 1, 2 and 3; eight columns use 1, 3 and 4.
template <int NB>
constexpr int kShift2 = NB == 8 ? 3 : 2;
template <int NB>
constexpr int kShift3 = NB == 8 ? 4 : 3;

// ---- Portable block transforms, one instance per block length ----

template <int NB>
void EncryptPortable(const uint32_t (*Ke)[CRijndael::MAX_BC], int rounds, const uint8_t* in, uint8_t* out) {
  // Columns are words with row 0 in the top byte. Each output column gathers its four bytes from
  // the columns given by the row shifts, so a single expression does substitution, shifting,
  // mixing and the round key. The output is written only after the whole input has been loaded, so
  // in and out may be the same block.
  constexpr int kS1 = kShift1<NB>, kS2 = kShift2<NB>, kS3 = kShift3<NB>;
  uint32_t a[NB], t[NB];
  for (int i = 0; i < NB; ++i) a[i] = LoadBE(in + 4 * i) ^ Ke[0][i];
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < NB; ++i)
      t[i] = T1[a[i] >> 24] ^ T2[(a[(i + kS1) % NB] >> 16) & 0xFF] ^ T3[(a[(i + kS2) % NB] >> 8) & 0xFF] ^
             T4[a[(i + kS3) % NB] & 0xFF] ^ Ke[r][i];
#pragma GCC unroll 8
    // The new columns go through t because each of them reads several old ones; writing straight
    // into a would corrupt the later columns.
    for (int i = 0; i < NB; ++i) a[i] = t[i];
  }
  // The last round has no column mixing, so it uses the plain S-box instead of the T tables. The
  // casts keep just the key byte that belongs to each position.
  for (int i = 0; i < NB; ++i) {
    uint32_t k = Ke[rounds][i];
    out[4 * i] = static_cast<uint8_t>(S[a[i] >> 24] ^ (k >> 24));
    out[4 * i + 1] = static_cast<uint8_t>(S[(a[(i + kS1) % NB] >> 16) & 0xFF] ^ (k >> 16));
    out[4 * i + 2] = static_cast<uint8_t>(S[(a[(i + kS2) % NB] >> 8) & 0xFF] ^ (k >> 8));
    out[4 * i + 3] = static_cast<uint8_t>(S[a[(i + kS3) % NB] & 0xFF] ^ k);
  }
}

// Mirrors EncryptPortable with the inverse tables and the key schedule prepared for decryption.
// Rows move the other way, which is written as adding NB minus the shift so that the index never
// goes negative: for eight columns the offsets are 7, 5 and 4.
template <int NB>
void DecryptPortable(const uint32_t (*Kd)[CRijndael::MAX_BC], int rounds, const uint8_t* in, uint8_t* out) {
  constexpr int kS1 = NB - kShift1<NB>, kS2 = NB - kShift2<NB>, kS3 = NB - kShift3<NB>;
  uint32_t a[NB], t[NB];
  for (int i = 0; i < NB; ++i) a[i] = LoadBE(in + 4 * i) ^ Kd[0][i];
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < NB; ++i)
      t[i] = T5[a[i] >> 24] ^ T6[(a[(i + kS1) % NB] >> 16) & 0xFF] ^ T7[(a[(i + kS2) % NB] >> 8) & 0xFF] ^
             T8[a[(i + kS3) % NB] & 0xFF] ^ Kd[r][i];
#pragma GCC unroll 8
    for (int i = 0; i < NB; ++i) a[i] = t[i];
  }
  for (int i = 0; i < NB; ++i) {
    uint32_t k = Kd[rounds][i];
    out[4 * i] = static_cast<uint8_t>(Si[a[i] >> 24] ^ (k >> 24));
    out[4 * i + 1] = static_cast<uint8_t>(Si[(a[(i + kS1) % NB] >> 16) & 0xFF] ^ (k >> 16));
    out[4 * i + 2] = static_cast<uint8_t>(Si[(a[(i + kS2) % NB] >> 8) & 0xFF] ^ (k >> 8));
    out[4 * i + 3] = static_cast<uint8_t>(Si[a[(i + kS3) % NB] & 0xFF] ^ k);
  }
}

// The dedicated 16-byte path: four columns, the rounds written out per column.
void Encrypt16Portable(const uint32_t (*Ke)[CRijndael::MAX_BC], int rounds, const uint8_t* in, uint8_t* out) {
  // Gives the same result as EncryptPortable would with four columns; the modulo indexing is
  // replaced by naming the columns directly.
  uint32_t a0 = LoadBE(in) ^ Ke[0][0], a1 = LoadBE(in + 4) ^ Ke[0][1];
  uint32_t a2 = LoadBE(in + 8) ^ Ke[0][2], a3 = LoadBE(in + 12) ^ Ke[0][3];
  for (int r = 1; r < rounds; ++r) {
    const uint32_t* k = Ke[r];
    // Column i takes its rows from columns i, i + 1, i + 2 and i + 3, modulo 4.
    uint32_t t0 = T1[a0 >> 24] ^ T2[(a1 >> 16) & 0xFF] ^ T3[(a2 >> 8) & 0xFF] ^ T4[a3 & 0xFF] ^ k[0];
    uint32_t t1 = T1[a1 >> 24] ^ T2[(a2 >> 16) & 0xFF] ^ T3[(a3 >> 8) & 0xFF] ^ T4[a0 & 0xFF] ^ k[1];
    uint32_t t2 = T1[a2 >> 24] ^ T2[(a3 >> 16) & 0xFF] ^ T3[(a0 >> 8) & 0xFF] ^ T4[a1 & 0xFF] ^ k[2];
    uint32_t t3 = T1[a3 >> 24] ^ T2[(a0 >> 16) & 0xFF] ^ T3[(a1 >> 8) & 0xFF] ^ T4[a2 & 0xFF] ^ k[3];
    a0 = t0;
    a1 = t1;
    a2 = t2;
    a3 = t3;
  }
  const uint32_t* k = Ke[rounds];
  // Final round for one column: substitution and row shift without mixing. The caller passes the
  // columns in shifted order.
  auto last = [](uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t key) {
    return ((uint32_t(S[w0 >> 24]) << 24) | (uint32_t(S[(w1 >> 16) & 0xFF]) << 16) |
            (uint32_t(S[(w2 >> 8) & 0xFF]) << 8) | S[w3 & 0xFF]) ^
           key;
  };
  StoreBE(out, last(a0, a1, a2, a3, k[0]));
  StoreBE(out + 4, last(a1, a2, a3, a0, k[1]));
  StoreBE(out + 8, last(a2, a3, a0, a1, k[2]));
  StoreBE(out + 12, last(a3, a0, a1, a2, k[3]));
}

void Decrypt16Portable(const uint32_t (*Kd)[CRijndael::MAX_BC], int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t a0 = LoadBE(in) ^ Kd[0][0], a1 = LoadBE(in + 4) ^ Kd[0][1];
  uint32_t a2 = LoadBE(in + 8) ^ Kd[0][2], a3 = LoadBE(in + 12) ^ Kd[0][3];
  for (int r = 1; r < rounds; ++r) {
    const uint32_t* k = Kd[r];
    // Here the source columns run backwards, i, i - 1, i - 2, i - 3 modulo 4, undoing the
    // encryption shift. The calls of last below follow the same order.
    uint32_t t0 = T5[a0 >> 24] ^ T6[(a3 >> 16) & 0xFF] ^ T7[(a2 >> 8) & 0xFF] ^ T8[a1 & 0xFF] ^ k[0];
    uint32_t t1 = T5[a1 >> 24] ^ T6[(a0 >> 16) & 0xFF] ^ T7[(a3 >> 8) & 0xFF] ^ T8[a2 & 0xFF] ^ k[1];
    uint32_t t2 = T5[a2 >> 24] ^ T6[(a1 >> 16) & 0xFF] ^ T7[(a0 >> 8) & 0xFF] ^ T8[a3 & 0xFF] ^ k[2];
    uint32_t t3 = T5[a3 >> 24] ^ T6[(a2 >> 16) & 0xFF] ^ T7[(a1 >> 8) & 0xFF] ^ T8[a0 & 0xFF] ^ k[3];
    a0 = t0;
    a1 = t1;
    a2 = t2;
    a3 = t3;
  }
  const uint32_t* k = Kd[rounds];
  auto last = [](uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t key) {
    return ((uint32_t(Si[w0 >> 24]) << 24) | (uint32_t(Si[(w1 >> 16) & 0xFF]) << 16) |
            (uint32_t(Si[(w2 >> 8) & 0xFF]) << 8) | Si[w3 & 0xFF]) ^
           key;
  };
  StoreBE(out, last(a0, a3, a2, a1, k[0]));
  StoreBE(out + 4, last(a1, a0, a3, a2, k[1]));
  StoreBE(out + 8, last(a2, a1, a0, a3, k[2]));
  StoreBE(out + 12, last(a3, a2, a1, a0, k[3]));
}

// explicit_bzero is not optimised away, as a memset on memory that is about to die may be.
void SecureWipe(void* p, size_t n) { explicit_bzero(p, n); }

inline void XorBlock(uint8_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] ^= src[i];
}

// Consulted when a key is set up, so a change does not affect objects that already hold a key.
std::atomic<bool> g_bForcePortable{false};

// Read once per process; later changes to the variable have no effect. Unset, empty and "0" leave
// acceleration allowed, while any other text, even "no", selects the portable code.
bool PortableByEnvironment() {
  static const bool portable = [] {
    const char* v = std::getenv("QUILLORA_PORTABLE_CRYPTO");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return portable;
}

}  // namespace

// Wipe also serves as initialisation for the key and chain arrays, which the initialiser list
// leaves out.
CRijndael::CRijndael()
    : m_keylength(0), m_blockSize(0), m_iROUNDS(0), m_bKeyInit(false), m_bAccelerated(false) {
  Wipe();
}

CRijndael::~CRijndael() { Wipe(); }

// Clears both forms of the key schedules and both chaining values. It leaves m_bKeyInit alone, so
// a caller that keeps the object in use has to reset that flag, as MakeKey does.
void CRijndael::Wipe() {
  SecureWipe(m_Ke, sizeof(m_Ke));
  SecureWipe(m_Kd, sizeof(m_Kd));
  SecureWipe(m_abKe, sizeof(m_abKe));
  SecureWipe(m_abKd, sizeof(m_abKd));
  SecureWipe(m_chain0, sizeof(m_chain0));
  SecureWipe(m_chain, sizeof(m_chain));
}

bool CRijndael::AcceleratedAvailable() {
  return rijndael_aesni::Supported() && !PortableByEnvironment() && !g_bForcePortable.load();
}

void CRijndael::ForcePortable(bool portable) { g_bForcePortable.store(portable); }

// Expands the key into the encryption and decryption schedules and stores the chaining value. The
// old key is dropped before the arguments are checked, so after an exception the object is
// uninitialised, not still keyed with the previous key. key must supply keyLength bytes and chain,
// unless null, blockSize bytes; a null chain means all zeros.
void CRijndael::MakeKey(const void* key, const void* chain, int keyLength, int blockSize) {
  m_bKeyInit = false;
  Wipe();
  if (key == nullptr) throw CRijndaelException("Empty key");
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) throw CRijndaelException("Incorrect key length");
  if (blockSize != 16 && blockSize != 24 && blockSize != 32)
    throw CRijndaelException("Incorrect block length");
  m_keylength = keyLength;
  m_blockSize = blockSize;
  if (chain)
    std::memcpy(m_chain0, chain, blockSize);
  else
    std::memset(m_chain0, 0, blockSize);
  std::memcpy(m_chain, m_chain0, blockSize);
  // The larger of key and block decides: 10 rounds for 16 bytes, 12 for 24, 14 for 32.
  m_iROUNDS = (keyLength == 32 || blockSize == 32) ? 14 : (keyLength == 24 || blockSize == 24) ? 12 : 10;

  const int KC = keyLength / 4;
  const int BC = blockSize / 4;
  // One block-sized round key more than there are rounds, for the XOR before round 1. With 32-byte
  // blocks that is 8 * 15 = 120 words.
  const int total = BC * (m_iROUNDS + 1);
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t w[(MAX_ROUNDS + 1) * MAX_BC];
  for (int i = 0; i < KC && i < total; ++i) w[i] = LoadBE(k + 4 * i);
  for (int i = KC; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % KC == 0) {
      // Rotates the word left by one byte and substitutes each byte in one go: 0x01020304 becomes
      // 0x777BF27C, and the first round constant turns that into 0x767BF27C.
      temp = (uint32_t(S[(temp >> 16) & 0xFF]) << 24) | (uint32_t(S[(temp >> 8) & 0xFF]) << 16) |
             (uint32_t(S[temp & 0xFF]) << 8) | S[temp >> 24];
      temp ^= uint32_t(kTables.rcon[i / KC - 1]) << 24;
    } else if (KC > 6 && i % KC == 4) {
      // Reached only with 32-byte keys: an additional substitution, without rotation or constant,
      // halfway through each group of eight words.
      temp = (uint32_t(S[temp >> 24]) << 24) | (uint32_t(S[(temp >> 16) & 0xFF]) << 16) |
             (uint32_t(S[(temp >> 8) & 0xFF]) << 8) | S[temp & 0xFF];
    }
    w[i] = w[i - KC] ^ temp;
  }
  // Expansion ran in steps of the key length; here the words are cut into rows of the block
  // length, which may differ.
  for (int r = 0; r <= m_iROUNDS; ++r)
    for (int j = 0; j < BC; ++j) m_Ke[r][j] = w[r * BC + j];
  SecureWipe(w, sizeof(w));
  // Equivalent inverse cipher: the encryption keys in reverse round order, InvMixColumns applied
  // to all but the first and the last.
  for (int r = 0; r <= m_iROUNDS; ++r)
    for (int j = 0; j < BC; ++j) {
      uint32_t v = m_Ke[m_iROUNDS - r][j];
      m_Kd[r][j] = (r == 0 || r == m_iROUNDS) ? v : InvMixColumnWord(v);
    }
  // The same schedules as packed bytes, each round key following the last at a distance of
  // blockSize. The accelerated routines take this form, the portable ones the word arrays.
  for (int r = 0; r <= m_iROUNDS; ++r)
    for (int j = 0; j < BC; ++j) {
      StoreBE(m_abKe + r * blockSize + 4 * j, m_Ke[r][j]);
      StoreBE(m_abKd + r * blockSize + 4 * j, m_Kd[r][j]);
    }
  // Settled once per key, so a message is not split between implementations by a later switch.
  // 24-byte blocks always take the portable path.
  m_bAccelerated = blockSize != 24 && AcceleratedAvailable();
  // Set last, so that the object counts as keyed only when every schedule is complete.
  m_bKeyInit = true;
}

void CRijndael::CheckInitialized() const {
  if (!m_bKeyInit) throw CRijndaelException("Object not Initialized");
}

// Like the other getters, throws before a key is set instead of returning the constructor's 0.
int CRijndael::GetKeyLength() const {
  CheckInitialized();
  return m_keylength;
}

int CRijndael::GetBlockSize() const {
  CheckInitialized();
  return m_blockSize;
}

int CRijndael::GetRounds() const {
  CheckInitialized();
  return m_iROUNDS;
}

// CBC and CFB calls advance m_chain, so consecutive calls continue one message. Call this before
// starting a new message, or before decrypting with the object that has just encrypted.
void CRijndael::ResetChain() {
  CheckInitialized();
  std::memcpy(m_chain, m_chain0, m_blockSize);
}

// Transforms blocks independently and does not use the chain itself; callers must have checked for
// a key. The portable transforms allow in and out to coincide, which the CBC loop relies on when
// it encrypts m_chain in place. The default case means 32 bytes, as MakeKey admits no other size.
void CRijndael::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (m_bAccelerated) {
    if (m_blockSize == 16)
      rijndael_aesni::Encrypt16(m_abKe, m_iROUNDS, in, out, blocks);
    else
      rijndael_aesni::Encrypt32(m_abKe, m_iROUNDS, in, out, blocks);
    return;
  }
  for (size_t b = 0; b < blocks; ++b, in += m_blockSize, out += m_blockSize) {
    switch (m_blockSize) {
      case 16: Encrypt16Portable(m_Ke, m_iROUNDS, in, out); break;
      case 24: EncryptPortable<6>(m_Ke, m_iROUNDS, in, out); break;
      default: EncryptPortable<8>(m_Ke, m_iROUNDS, in, out); break;
    }
  }
}

// The decryption schedule is already stored in reverse, so its rounds are also walked upwards from
// 0.
void CRijndael::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (m_bAccelerated) {
    if (m_blockSize == 16)
      rijndael_aesni::Decrypt16(m_abKd, m_iROUNDS, in, out, blocks);
    else
      rijndael_aesni::Decrypt32(m_abKd, m_iROUNDS, in, out, blocks);
    return;
  }
  for (size_t b = 0; b < blocks; ++b, in += m_blockSize, out += m_blockSize) {
    switch (m_blockSize) {
      case 16: Decrypt16Portable(m_Kd, m_iROUNDS, in, out); break;
      case 24: DecryptPortable<6>(m_Kd, m_iROUNDS, in, out); break;
      default: DecryptPortable<8>(m_Kd, m_iROUNDS, in, out); break;
    }
  }
}

// Encrypts exactly one block of the configured size, neither using nor changing the chaining
// value.
void CRijndael::EncryptBlock(const void* in, void* result) {
  CheckInitialized();
  EncryptBlocks(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(result), 1);
}

void CRijndael::DecryptBlock(const void* in, void* result) {
  CheckInitialized();
  DecryptBlocks(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(result), 1);
}

// n must be a positive multiple of the block size; zero throws too. A mode other than CBC or CFB
// encrypts each block on its own and leaves the chain untouched.
void CRijndael::Encrypt(const void* inBytes, void* resultBytes, size_t n, int mode) {
  CheckInitialized();
  const size_t bs = static_cast<size_t>(m_blockSize);
  if (n == 0 || n % bs != 0) throw CRijndaelException("Data not multiple of Block Size");
  const uint8_t* in = static_cast<const uint8_t*>(inBytes);
  uint8_t* out = static_cast<uint8_t*>(resultBytes);
  const size_t blocks = n / bs;
  if (mode == CBC) {
    if (m_bAccelerated) {
      if (bs == 16)
        rijndael_aesni::CbcEncrypt16(m_abKe, m_iROUNDS, m_chain, in, out, blocks);
      else
        rijndael_aesni::CbcEncrypt32(m_abKe, m_iROUNDS, m_chain, in, out, blocks);
      return;
    }
    for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
      // m_chain doubles as the working buffer: plaintext is XORed in, the result encrypted in
      // place, and that ciphertext is both the output and the next chaining value. The input is
      // consumed before out is written, so both may be the same buffer.
      XorBlock(m_chain, in, m_blockSize);
      EncryptBlocks(m_chain, m_chain, 1);
      std::memcpy(out, m_chain, bs);
    }
  } else if (mode == CFB) {
    uint8_t x[MAX_BLOCK_SIZE];
    for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
      // CFB encrypts the chaining value and XORs the plaintext onto it. The resulting ciphertext
      // becomes the next chaining value.
      EncryptBlocks(m_chain, x, 1);
      XorBlock(x, in, m_blockSize);
      std::memcpy(out, x, bs);
      std::memcpy(m_chain, x, bs);
    }
    SecureWipe(x, sizeof(x));
  } else {
    EncryptBlocks(in, out, blocks);
  }
}

// Has to be given the mode and starting chain used for encryption. Lengths are checked as in
// Encrypt.
void CRijndael::Decrypt(const void* inBytes, void* resultBytes, size_t n, int mode) {
  CheckInitialized();
  const size_t bs = static_cast<size_t>(m_blockSize);
  if (n == 0 || n % bs != 0) throw CRijndaelException("Data not multiple of Block Size");
  const uint8_t* in = static_cast<const uint8_t*>(inBytes);
  uint8_t* out = static_cast<uint8_t*>(resultBytes);
  const size_t blocks = n / bs;
  if (mode == CBC) {
    if (m_bAccelerated) {
      if (bs == 16)
        rijndael_aesni::CbcDecrypt16(m_abKd, m_iROUNDS, m_chain, in, out, blocks);
      else
        rijndael_aesni::CbcDecrypt32(m_abKd, m_iROUNDS, m_chain, in, out, blocks);
      return;
    }
    uint8_t x[MAX_BLOCK_SIZE], saved[MAX_BLOCK_SIZE];
    for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
      // The ciphertext block is the next chaining value and would be lost once out overwrites it.
      // Unlike x, which holds plaintext, this copy needs no wiping.
      std::memcpy(saved, in, bs);  // in may be out
      DecryptBlocks(in, x, 1);
      XorBlock(x, m_chain, m_blockSize);
      std::memcpy(out, x, bs);
      std::memcpy(m_chain, saved, bs);
    }
    SecureWipe(x, sizeof(x));
  } else if (mode == CFB) {
    uint8_t x[MAX_BLOCK_SIZE];
    for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
      // CFB decryption also runs the cipher forwards: it must recreate the same key stream, which
      // the XOR then removes.
      EncryptBlocks(m_chain, x, 1);
      std::memcpy(m_chain, in, bs);  // before out (which may be in) is written
      XorBlock(x, m_chain, m_blockSize);
      std::memcpy(out, x, bs);
    }
    SecureWipe(x, sizeof(x));
  } else {
    DecryptBlocks(in, out, blocks);
  }
}
