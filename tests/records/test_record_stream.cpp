/*
 * Checks the binary form of signature records: a record is filled in memory, written, compared
 * with known bytes and read back, and the reader is then given damaged, reordered or oversized
 * streams. The table kKinds supplies the records, and later tests reuse some of its entries by
 * position. A second group of tests runs in a scratch folder and looks at what WriteRecordFile
 * leaves on disk: content, stray files and permission bits. Where the kind of file matters, it is
 * derived from the path and applied to the record before the record is written or read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "crypto/password.h"
#include "progress/log_sink.h"
#include "record_fixtures.h"
#include "records/huffman.h"
#include "records/record_stream.h"
#include "records/text_encoding.h"
#include "tests/support/vectors.h"

using fixtures::Bytes;
using fixtures::LocalMidnight;
using fixtures::Sha512;
using namespace fixtures;

namespace {

// A failed write is reported without ending the caller's test, which still gets whatever bytes
// were produced. The record is not const because writing can change it: a loaded private key, for
// one, ends up encrypted in m_pPrivateKeyBuff of the same object.
std::vector<uint8_t> Write(CSignatureData& r, CMemoryLog* log = nullptr) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(records::WriteRecord(r, out, log));
  return out;
}

}  // namespace

// ---- byte-exact layouts, one per kind of record, read back and written again identically ----

// How each kind of record is filled in memory; its exact bytes are in tests/data/record_layouts.vec
// under the same name.
struct KindCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; a fill
  // routine can therefore use only its argument and data at namespace scope.
  void (*fill)(CSignatureData&);
};

// 64 bytes, the length of a SHA-512 digest. A test further down relies on a 10-byte value being
// refused when a key has to be wrapped.
const std::vector<uint8_t> kPwHash(64, 0x5A);
// Plays the part of a key that is already encrypted: the records that use it load no key
// components, and the file test expects these same 64 bytes back.
const std::vector<uint8_t> kKeyBlock(64, 0xE7);

// The position of an entry matters, since tests below take number 3 (private signature) and number
// 5 (signed file entry) by index. The name is the key into the layout data, so it has to change in
// both places or in neither.
const KindCase kKinds[] = {
    {"certificate request (*.UCI): password hash, no key",
     [](CSignatureData& r) {
       FillCompany(r);
       r.m_pPasswordHASH.assign(kPwHash.begin(), kPwHash.end());
     }},
    {"company certificate (*.QVT): private key and certification",
     [](CSignatureData& r) {
       FillCompany(r);
       // The flag is cleared while a hash is present, so this case covers a record that holds a
       // password hash it is not meant to save.
       r.m_bSavePasswordHash = 0;
       r.m_pPasswordHASH.assign(kPwHash.begin(), kPwHash.end());
       r.m_pPrivateKeyBuff = kKeyBlock;
       r.SetSigKey(kSigKey.data(), kSigKey.size());
     }},
    {"signature request (*.USI)",
     [](CSignatureData& r) {
       FillPerson(r);
       r.m_pPasswordHASH.assign(kPwHash.begin(), kPwHash.end());
     }},
    {"private signature (*.SIG): key, certification, embedded company certificate",
     [](CSignatureData& r) {
       FillPerson(r);
       r.m_bSavePasswordHash = 0;
       r.m_pPrivateKeyBuff = kKeyBlock;
       r.SetSigKey(kSigKey.data(), kSigKey.size());
       r.m_pCertificate = std::make_unique<CSignatureData>();
       FillCompany(*r.m_pCertificate);
       r.m_pCertificate->SetSigKey(kSigKey.data(), kSigKey.size());
       r.m_pCertificate->m_pPrivateKeyBuff = kKeyBlock;  // never written inside a signature
     }},
    {"public signature information (*.PSI)",
     [](CSignatureData& r) {
       FillPerson(r);
       r.SetSigKey(kSigKey.data(), kSigKey.size());
       r.m_pCertificate = std::make_unique<CSignatureData>();
       FillCompany(*r.m_pCertificate);
       r.m_pCertificate->SetSigKey(kSigKey.data(), kSigKey.size());
       // The key block goes in before the kind is applied, so that the preparation of a public
       // record meets one that really holds a private key.
       r.m_pPrivateKeyBuff = kKeyBlock;
       records::PrepareForFileKind(r, records::RecordFileKind::kPublicSignature);
     }},
    {"signature entry of a signed file: document signatures and time zone",
     [](CSignatureData& r) {
       FillPerson(r);
       r.SetSigKey(kSigKey.data(), kSigKey.size());
       r.SetFileSig(kFileSig.data(), kFileSig.size());
       r.SetFileInfoSig(kFileInfoSig.data(), kFileInfoSig.size());
       r.m_bExtraInfo = 1;
       r.m_sTimeZone = "CET";
       // Signed minutes: the report test prints -90 as -1.50 hours. The value also takes a
       // negative number through the stream.
       r.m_nGMTDifference = -90;
     }},
};

// Equal counts and a lookup by name tie the two tables together: with unique names, an entry added
// on one side only fails here. The second write must repeat the first, so a stored field that the
// reader dropped would show up as a difference in bytes.
TEST(RecordStream, EveryKindHasItsExactLayoutAndRoundTrips) {
  auto layouts = vectors::Load("record_layouts");
  ASSERT_EQ(layouts.size(), std::size(kKinds));
  for (auto& layout : layouts) {
    SCOPED_TRACE(layout["Name"]);
    auto k = std::find_if(std::begin(kKinds), std::end(kKinds),
                          [&](const KindCase& c) { return layout["Name"] == c.name; });
    ASSERT_NE(k, std::end(kKinds)) << "no record of this kind in the test";
    CSignatureData r;
    k->fill(r);
    std::vector<uint8_t> bytes = Write(r);
    // A fatal check, so the first kind whose bytes differ ends the whole loop and the kinds after
    // it are not reported.
    ASSERT_EQ(bytes, vectors::Hex(layout["Bytes"]));
    // The hash is taken over the bytes GetInfoBuffer returns, not over the whole stream.
    EXPECT_EQ(r.m_pOriginalHASH, Sha512(r.GetInfoBuffer(nullptr)));

    CSignatureData back;
    // A new record starts with both save flags at 1. The second write has to make the same choices
    // as the first, so the kind and the flags are carried over by hand.
    back.m_bIsCertificate = r.m_bIsCertificate;
    back.m_bSavePasswordHash = r.m_bSavePasswordHash;
    back.m_bSavePrivateKey = r.m_bSavePrivateKey;
    CMemoryLog log;
    ASSERT_TRUE(records::ReadRecord(back, bytes.data(), bytes.size(), &log)) << log.Text();
    EXPECT_EQ(Write(back), bytes);
    EXPECT_EQ(back.m_pOriginalHASH, r.m_pOriginalHASH);
    // IsSame refuses records without a modulus, so this also shows that the public key came back.
    EXPECT_TRUE(back.IsSame(r));
    EXPECT_EQ(back.m_tValidFrom, r.m_tValidFrom);
    EXPECT_EQ(back.m_tValidTo, r.m_tValidTo);
  }
}

// Starts from the signed file entry and adds a company certificate, which that entry lacks, so
// that one read covers picture, keys, signatures, time zone and a nested record.
TEST(RecordStream, ReadFillsEveryField) {
  CSignatureData r;
  kKinds[5].fill(r);
  r.m_pCertificate = std::make_unique<CSignatureData>();
  FillCompany(*r.m_pCertificate);
  auto bytes = Write(r);
  CSignatureData b;
  ASSERT_TRUE(records::ReadRecord(b, bytes.data(), bytes.size(), nullptr));
  EXPECT_EQ(b.m_sName, "Ann Example");
  EXPECT_EQ(b.m_sTitle, "Engineer");
  EXPECT_EQ(b.m_sEmail, "ann@example.com");
  EXPECT_EQ(b.m_sContact, "Room 4");
  EXPECT_EQ(b.m_pPicture, kPicture);
  EXPECT_EQ(b.m_nPictureSize, 5);
  EXPECT_EQ(b.m_pPublicKey, kModulus);
  // Counts are in 32-bit words, not bytes: three words make the 96-bit key that the report test
  // prints.
  EXPECT_EQ(b.m_nKeyWords, 3);
  EXPECT_EQ(b.m_nPublicExponent, 65537u);
  EXPECT_EQ(b.m_sCertificateName, "Acme");
  EXPECT_EQ(b.m_nCertificateID, 7);
  EXPECT_EQ(b.m_pSigKey, kSigKey);
  EXPECT_EQ(b.m_nSigKeyWords, 2);
  EXPECT_EQ(b.m_pFileSig, kFileSig);
  EXPECT_EQ(b.m_nFileSigWords, 3);
  EXPECT_EQ(b.m_pFileInfoSig, kFileInfoSig);
  EXPECT_EQ(b.m_nFileInfoSigWords, 3);
  EXPECT_EQ(b.m_bExtraInfo, 1);
  EXPECT_EQ(b.m_bExtraInfoSigned, 1);
  EXPECT_EQ(b.m_sTimeZone, "CET");
  EXPECT_EQ(b.m_nGMTDifference, -90);
  ASSERT_TRUE(b.m_pCertificate);
  EXPECT_EQ(b.m_pCertificate->m_bIsCertificate, 1);
  EXPECT_EQ(b.m_pCertificate->m_sResponsible, "Bob");
  EXPECT_EQ(b.m_pCertificate->m_sCompanyAddress, "1 Road");
  EXPECT_EQ(b.m_pCertificate->m_sIssuerContact, "bob@acme");
  EXPECT_EQ(b.m_pCertificate->m_sContact, "Makers of things");
  EXPECT_EQ(b.m_pCertificate->m_pPublicKey, kCertModulus);
}

TEST(RecordStream, CountedTextPrefixes) {
  for (auto& v : vectors::Load("counted_text")) {
    const size_t length = std::stoul(v["Length"]);
    const std::vector<uint8_t> prefix = vectors::Hex(v["Prefix"]);
    SCOPED_TRACE(length);
    std::string text(length, 'x');
    CMemoryOutStream out;
    records::WriteCountedText(out, text);
    // The text takes one byte per character, so the total is the prefix plus the length. The check
    // is fatal because the next step builds an iterator prefix.size() bytes into the data, which
    // must not run past the end.
    ASSERT_EQ(out.Data().size(), prefix.size() + length);
    EXPECT_EQ(std::vector<uint8_t>(out.Data().begin(),
                                   out.Data().begin() + static_cast<std::ptrdiff_t>(prefix.size())),
              prefix);
    CMemoryInStream in(out.Data());
    EXPECT_EQ(records::ReadCountedText(in), text);
    EXPECT_EQ(in.Remaining(), 0u);
  }
}

// FF followed by FFFE marks text stored as 16-bit units, and the count after it is in characters:
// the 4 here covers eight bytes. In the second text a count byte of FF passes on to a 16-bit
// count, 2. Both are read from one stream, so misjudging the size of the first would spoil the
// second.
TEST(RecordStream, SixteenBitTextBecomesWindows1252) {
  // "A€é" then a character that Windows-1252 cannot hold; then the same in the long form.
  auto bytes = Bytes()
                   .u8(0xFF)
                   .u16(0xFFFE)
                   .u8(4)
                   .u16('A')
                   .u16(0x20AC)
                   .u16(0xE9)
                   .u16(0x4E2D)
                   .u8(0xFF)
                   .u16(0xFFFE)
                   .u8(0xFF)
                   .u16(2)
                   .u16('o')
                   .u16('k')
                   .v;
  CMemoryInStream in(bytes);
  // U+20AC becomes the single byte 80, U+00E9 stays E9, and U+4E2D is replaced by a question mark
  // without failing the read.
  EXPECT_EQ(records::ReadCountedText(in), std::string("A\x80\xE9?"));
  EXPECT_EQ(records::ReadCountedText(in), "ok");
  EXPECT_EQ(in.Remaining(), 0u);

  // Byte 80 turns into E2 82 AC and E9 into C3 A9, and the way back restores both. Unlike the
  // stream reader, which substitutes a question mark, Utf8ToWindows1252 returns false for a
  // character it cannot represent.
  std::string utf8 = records::Windows1252ToUtf8("A\x80\xE9");
  EXPECT_EQ(utf8, "A\xE2\x82\xAC\xC3\xA9");
  std::string back;
  ASSERT_TRUE(records::Utf8ToWindows1252(utf8, back));
  EXPECT_EQ(back, "A\x80\xE9");
  EXPECT_FALSE(records::Utf8ToWindows1252("\xE4\xB8\xAD", back));  // no Windows-1252 form: refused
}

// A stored hash that disagrees with the information block is not an error: the read succeeds and
// the computed value is the one kept.
TEST(RecordStream, HashComesFromTheInformationBlockNotTheStoredBytes) {
  auto info = PersonInfo();
  std::vector<uint8_t> bogus(64, 0x42);
  // Tag 2 before and after the block, tags 3 and 13 in between: the block's hash wins either way.
  for (bool hashFirst : {true, false}) {
    Bytes b;
    // A zero byte opens the record, the tags follow in either order, and the zero added last is
    // the end tag.
    b.u8(0);
    if (hashFirst) b.u8(2).u8(0).block(bogus);
    b.u8(3).u8(13).u8(200).u8(1).block(info);
    if (!hashFirst) b.u8(2).u8(0).block(bogus);
    b.u8(0);
    CSignatureData r;
    ASSERT_TRUE(records::ReadRecord(r, b.v.data(), b.v.size(), nullptr));
    EXPECT_EQ(r.m_pOriginalHASH, Sha512(info));
    EXPECT_EQ(r.m_sName, "Ann Example");
  }
}

// Tag 7 carries the packed form of what tag 1 carries plain. The hash covers the unpacked bytes,
// so the same information has one hash in both forms.
TEST(RecordStream, CompressedInformationBlockReadsLikeThePlainOne) {
  auto info = PersonInfo();
  auto packed = records::HuffmanCompress(info.data(), info.size());
  ASSERT_FALSE(packed.empty());
  auto bytes = Bytes().u8(0).u8(7).block(packed).u8(0).v;
  CSignatureData r;
  ASSERT_TRUE(records::ReadRecord(r, bytes.data(), bytes.size(), nullptr));
  EXPECT_EQ(r.m_pOriginalHASH, Sha512(info));
  EXPECT_EQ(r.m_sEmail, "ann@example.com");
  EXPECT_EQ(r.m_pPublicKey, kModulus);
}

// The expected bytes spell out the layout: a zero byte, D, one length of 8 bytes (two 32-bit
// words) shared by the five half-size components, those components, and the public exponent. The
// counting numbers are no working RSA key, and reading accepts them, so the serializer does not
// test how the parts relate.
TEST(RecordStream, PrivateKeyLayoutRoundTrips) {
  CSignatureData r;
  const uint32_t d[4] = {1, 2, 3, 4}, p[2] = {5, 6}, q[2] = {7, 8}, dp[2] = {9, 10}, dq[2] = {11, 12},
                 qi[2] = {13, 14};
  r.SetPrivateKey(d, 4, p, q, dp, dq, qi, 2);
  r.m_nPublicExponent = 65537;
  CMemoryOutStream out;
  r.SerializePrivateKey(out);
  auto expected = Bytes()
                      .u8(0)
                      .words({1, 2, 3, 4})
                      .u32(8)
                      .u32(5)
                      .u32(6)
                      .u32(7)
                      .u32(8)
                      .u32(9)
                      .u32(10)
                      .u32(11)
                      .u32(12)
                      .u32(13)
                      .u32(14)
                      .u32(65537)
                      .v;
  ASSERT_EQ(out.Data(), expected);
  CSignatureData b;
  // The same method reads when it is given an input stream and writes when it is given an output
  // stream.
  CMemoryInStream in(expected);
  b.SerializePrivateKey(in);
  EXPECT_EQ(b.m_bPrivateKeysLoaded, 1);
  EXPECT_EQ(b.m_nPrivateWords, 4);
  EXPECT_EQ(b.m_nHalfWords, 2);
  EXPECT_EQ(b.m_pQinv[1], 14u);
  EXPECT_EQ(b.m_nPublicExponent, 65537u);

  // A zero component length ends the layout there.
  auto shortForm = Bytes().u8(0).words({9}).u32(0).v;
  // The exponent is missing from this form as well. The record still holds the components of the
  // read before, so the empty P and the zero count show that old parts are dropped and not left in
  // place.
  CMemoryInStream in2(shortForm);
  b.SerializePrivateKey(in2);
  EXPECT_EQ(b.m_bPrivateKeysLoaded, 1);
  EXPECT_EQ(b.m_nHalfWords, 0);
  EXPECT_TRUE(b.m_pP.empty());
}

// ---- malformed input: clear error, nothing else ----

TEST(RecordStream, EveryTruncationFailsCleanly) {
  // The private signature contains a nested certificate, so the cuts fall inside an embedded
  // record as well as between the outer tags.
  CSignatureData r;
  kKinds[3].fill(r);
  auto bytes = Write(r);
  // Runs from no bytes at all to one byte short of the full record; losing just the end tag
  // already has to fail. Record and log are new in each round, so nothing carries over from a
  // shorter prefix.
  for (size_t n = 0; n < bytes.size(); ++n) {
    CSignatureData b;
    CMemoryLog log;
    EXPECT_FALSE(records::ReadRecord(b, bytes.data(), n, &log)) << n;
    EXPECT_NE(log.Text().find("Error"), std::string::npos) << n;
  }
}

// The expected line only has to occur somewhere in the log, so other lines may stand around it.
TEST(RecordStream, MalformedStreamsAreRefusedWithTheirLine) {
  for (auto& v : vectors::Load("record_errors")) {
    SCOPED_TRACE(v["Name"]);
    const std::vector<uint8_t> bytes = vectors::Hex(v["Bytes"]);
    CSignatureData r;
    CMemoryLog log;
    EXPECT_FALSE(records::ReadRecord(r, bytes.data(), bytes.size(), &log));
    EXPECT_NE(log.Text().find(vectors::Text(v["Line"])), std::string::npos) << log.Text();
  }
}

// An information block beyond the largest a record holds (a picture of hundreds of megabytes) is
// refused before it is read; the compressed form by its unpacked length (in the table above).
TEST(RecordStream, InformationBeyondTheLargestIsRefusedUnread) {
  // The declared length is one above the limit, 16777216 + 1 = 16777217, the figure the message
  // has to show.
  std::vector<uint8_t> bytes =
      Bytes().u8(0).u8(1).u32(static_cast<uint32_t>(CSignatureData::kLargestInfoBlock) + 1).v;
  // The bytes are really supplied, so the refusal must come from the limit and not from input that
  // runs out. The added bytes are zero, which makes the last one a valid end tag.
  bytes.resize(bytes.size() + CSignatureData::kLargestInfoBlock + 2);  // the block, then the end tag
  CSignatureData r;
  CMemoryLog log;
  EXPECT_FALSE(records::ReadRecord(r, bytes.data(), bytes.size(), &log));
  EXPECT_NE(log.Text().find("Error an information block of 16777217 bytes is larger than a record's "
                            "information may be (16777216 bytes); it is neither read nor written."),
            std::string::npos)
      << log.Text();
  EXPECT_TRUE(r.m_pPicture.empty());
}

TEST(RecordStream, InformationBlockErrorMakesTheResultFalseButReadingGoesOn) {
  auto info = PersonInfo();
  info.resize(info.size() - 2);  // the issuer id is cut short
  // The block is stored with its shortened length, so the outer framing stays intact and the
  // reader still knows where the next tag begins.
  auto bytes = Bytes().u8(0).u8(1).block(info).u8(6).u8(0).words(kSigKey).u8(0).v;
  CSignatureData r;
  CMemoryLog log;
  EXPECT_FALSE(records::ReadRecord(r, bytes.data(), bytes.size(), &log));
  EXPECT_EQ(r.m_pSigKey, kSigKey);  // the tag after the bad block was still read
  // The hash is that of the cut block as stored, so it is set even though the fields inside could
  // not all be read.
  EXPECT_EQ(r.m_pOriginalHASH, Sha512(info));
}

// The expected bytes also fix the order of a person's fields: name, title, e-mail, contact,
// picture, public key, exponent, then the name and id of the issuing certificate.
TEST(RecordStream, NoPictureIsAReservedByteAndALengthOfZero) {
  CSignatureData r;
  FillPerson(r);
  // Removes the picture that FillPerson put in.
  r.SetPicture(nullptr, 0);
  auto info = r.GetInfoBuffer(nullptr);
  auto expected = Bytes()
                      .u8(0)
                      .text("Ann Example")
                      .text("Engineer")
                      .text("ann@example.com")
                      .text("Room 4")
                      .u8(0)
                      .u32(0)
                      .u8(0)
                      .words(kModulus)
                      .u32(65537)
                      .text("Acme")
                      .u32(7)
                      .v;
  EXPECT_EQ(info, expected);
}

// ---- record files: all-or-nothing ----

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array. Each
    // test gets its own folder, which lets CountFiles count that test's files alone.
    char tmpl[] = "/tmp/quillora_records_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  // The owner's rights are restored first, because a test that stops while the folder is
  // write-protected would otherwise leave content that remove_all cannot delete.
  void TearDown() override {
    chmod(dir.c_str(), 0700);
    std::filesystem::remove_all(dir);
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up only when it
  // is compared with text that is not empty.
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Counts hidden entries too, so a temporary file left in the folder is noticed whatever its
  // name.
  size_t CountFiles() const {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
  }
  std::string dir;
};

TEST_F(RecordFileTest, WriteAndReadAFileByItsKind) {
  // The extension is in lower case here and in upper case in other tests; both have to be
  // recognised as the same kind.
  std::string path = dir + "/Ann.sig";
  records::RecordFileKind kind;
  ASSERT_TRUE(records::RecordFileKindFromPath(path, kind));
  EXPECT_EQ(kind, records::RecordFileKind::kPrivateSignature);
  CSignatureData r;
  kKinds[3].fill(r);
  records::PrepareForFileKind(r, kind);
  ASSERT_TRUE(records::WriteRecordFile(path, r, nullptr));
  CSignatureData back;
  records::PrepareForFileKind(back, kind);
  ASSERT_TRUE(records::ReadRecordFile(path, back, nullptr));
  EXPECT_EQ(back.m_pPrivateKeyBuff, kKeyBlock);
  EXPECT_EQ(CountFiles(), 1u);
}

TEST_F(RecordFileTest, FailedWritesLeaveThePreviousFile) {
  std::string path = dir + "/Ann.SIG";
  {
    // The inner scope closes the stream, so the old text is on disk before the record is written.
    std::ofstream f(path, std::ios::binary);
    f << "previous";
  }
  // The writer fails half way: a loaded key that cannot be wrapped.
  CSignatureData r;
  FillPerson(r);
  const uint32_t w[2] = {1, 2};
  r.SetPrivateKey(w, 2, w, w, w, w, w, 1);
  r.m_pPasswordHASH.assign(10, 1);  // not a password hash: the key cannot be wrapped
  CMemoryLog log;
  EXPECT_FALSE(records::WriteRecordFile(path, r, &log));
  EXPECT_EQ(Slurp(path), "previous");
  EXPECT_EQ(CountFiles(), 1u);  // no temporary file left behind

  // An unwritable folder.
  if (geteuid() != 0) {
    // 0500 still allows listing and reading, so the old content can be compared while no new file
    // can be created.
    chmod(dir.c_str(), 0500);
    CSignatureData ok;
    FillPerson(ok);
    // The log is reused, and clearing it keeps a line from the failure before from satisfying the
    // search below.
    log.Clear();
    EXPECT_FALSE(records::WriteRecordFile(path, ok, &log));
    EXPECT_NE(log.Text().find("Error could not save file"), std::string::npos);
    EXPECT_EQ(Slurp(path), "previous");
    chmod(dir.c_str(), 0700);
  }
  // A target in a folder that does not exist.
  CSignatureData ok;
  FillPerson(ok);
  log.Clear();
  EXPECT_FALSE(records::WriteRecordFile(dir + "/missing/x.SIG", ok, &log));
  EXPECT_NE(log.Text().find("Error could not save file"), std::string::npos);
}

// The record files that carry a private key or the password hash that opens it are their owner's
// alone whatever the umask, and a rewrite takes away what others could read; so is any record
// written with its private key, whatever its name. A public signature file takes the umask.
TEST_F(RecordFileTest, KeyFilesAreTheirOwnersAlone) {
  // For a new public file the result is 0666 less the umask: with 022 that gives 0644. An existing
  // public file keeps its mode, 0640 even under umask 0, while b.sig is narrowed from 0644 to
  // 0600.
  struct {
    const char* name;
    int before;  // the mode of the file it replaces, -1: none
    mode_t umask;
    unsigned want;
  } const cases[] = {
      {"a.UCI", -1, 022, 0600}, {"a.QVT", -1, 0, 0600},     {"a.USI", -1, 022, 0600},
      {"a.SIG", -1, 002, 0600}, {"b.sig", 0644, 022, 0600}, {"a.PSI", -1, 022, 0644},
      {"b.PSI", 0640, 0, 0640},
  };
  // The umask belongs to the whole process, so the value found here is put back in the last line
  // for the tests that follow.
  const mode_t saved = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    if (c.before >= 0) {
      std::ofstream(path) << "old";
      // chmod sets the exact bits; the umask does not apply to it, and at this point it is still
      // the one of the case before.
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    CSignatureData r;
    FillPerson(r);
    records::RecordFileKind kind;
    ASSERT_TRUE(records::RecordFileKindFromPath(path, kind));
    records::PrepareForFileKind(r, kind);
    umask(c.umask);
    ASSERT_TRUE(records::WriteRecordFile(path, r, nullptr));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want);
  }
  umask(022);
  CSignatureData key;
  FillPerson(key);
  const uint32_t d[4] = {1, 2, 3, 4}, h[2] = {5, 6};
  key.SetPrivateKey(d, 4, h, h, h, h, h, 2);
  key.m_pPasswordHASH = CSecureBytes(64, 0x33);
  // With the password hash not saved, the private key is the one reason left for the restricted
  // mode; under the umask 022 an ordinary new file would get 0644.
  key.m_bSavePasswordHash = 0;
  ASSERT_TRUE(records::WriteRecordFile(dir + "/root.key", key, nullptr));
  struct stat st;
  ASSERT_EQ(stat((dir + "/root.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(saved);
}

TEST_F(RecordFileTest, MissingFileIsAnErrorLine) {
  CSignatureData r;
  CMemoryLog log;
  EXPECT_FALSE(records::ReadRecordFile(dir + "/none.QVT", r, &log));
  EXPECT_NE(log.Text().find("Error could not open file"), std::string::npos);
}

// Writing serializes the loaded key, encrypts it under the password hash and keeps the result in
// m_pPrivateKeyBuff. The test undoes this by hand: read the block, decrypt it with the same hash,
// then pass the plain bytes to SerializePrivateKey.
TEST(RecordStream, LoadedPrivateKeyIsWrappedUnderThePasswordHash) {
  CSignatureData r;
  FillPerson(r);
  const uint32_t d[4] = {1, 2, 3, 4}, h[2] = {5, 6};
  r.SetPrivateKey(d, 4, h, h, h, h, h, 2);
  r.m_nPublicExponent = 65537;
  CSecureBytes hash(64, 0x33);
  r.m_pPasswordHASH = hash;
  records::PrepareForFileKind(r, records::RecordFileKind::kPrivateSignature);
  auto bytes = Write(r);
  ASSERT_FALSE(r.m_pPrivateKeyBuff.empty());
  // The serialized key is a single byte followed by 32-bit values, so its own length is no
  // multiple of 32 and the encryption has to pad it.
  EXPECT_EQ(r.m_pPrivateKeyBuff.size() % 32, 0u);

  CSignatureData back;
  ASSERT_TRUE(records::ReadRecord(back, bytes.data(), bytes.size(), nullptr));
  EXPECT_TRUE(back.m_pPasswordHASH.empty());  // a *.SIG carries no password hash
  ASSERT_EQ(back.m_pPrivateKeyBuff, r.m_pPrivateKeyBuff);
  CSecureBytes plain;
  ASSERT_TRUE(DecryptWithPasswordHash(back.m_pPrivateKeyBuff.data(), back.m_pPrivateKeyBuff.size(),
                                      hash.data(), plain));
  CMemoryInStream in(plain.data(), plain.size());
  back.SerializePrivateKey(in);
  EXPECT_EQ(back.m_pD, r.m_pD);
  EXPECT_EQ(back.m_pQinv, r.m_pQinv);
  EXPECT_EQ(back.m_nPublicExponent, 65537u);
  // Another hash makes the decryption return false instead of handing out garbage, so a caller can
  // tell that the password was wrong.
  CSecureBytes wrong(64, 0x34);
  EXPECT_FALSE(DecryptWithPasswordHash(back.m_pPrivateKeyBuff.data(), back.m_pPrivateKeyBuff.size(),
                                       wrong.data(), plain));
}

TEST_F(RecordFileTest, SavingThroughALinkReplacesTheFileItNamesAndKeepsItsMode) {
  std::string real = dir + "/real.PSI", link = dir + "/link.PSI";
  {
    std::ofstream f(real);
    f << "old";
  }
  chmod(real.c_str(), 0600);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  CSignatureData r;
  FillPerson(r);
  ASSERT_TRUE(records::WriteRecordFile(link, r, nullptr));
  struct stat st;
  // lstat looks at the link itself and stat at the file behind it. A save that simply put a new
  // file at the given path would turn the link into a regular file and leave real.PSI with its old
  // text.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CSignatureData back;
  EXPECT_TRUE(records::ReadRecordFile(real, back, nullptr));
  EXPECT_EQ(back.m_sName, "Ann Example");
}
