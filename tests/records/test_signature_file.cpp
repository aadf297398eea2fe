/*
 * Fixes the format of the signed file container and its behaviour on failure. A filled container
 * is saved, compared with known bytes, loaded and saved again; after that, bytes built by hand or
 * cut short are loaded. Load accepts a file with or without a header, while SerializeBody handles
 * the tagged body alone and reads or writes according to the stream it gets. The save tests use a
 * scratch folder and look at both the target and the list of names, since a failed save must leave
 * both as they were. The last test covers the file names taken from a container.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "installation/installation.h"
#include "progress/log_sink.h"
#include "record_fixtures.h"
#include "records/record_stream.h"
#include "records/signature_file.h"
#include "scratch_folder.h"
#include "tests/support/vectors.h"

using namespace fixtures;

namespace {

const std::vector<uint8_t> kDocHash(64, 0xD0);

// A waiting signer (no document signatures) and a signed entry.
std::unique_ptr<CSignatureData> Waiting(const std::string& name) {
  auto r = std::make_unique<CSignatureData>();
  FillPerson(*r);
  r->m_sName = name;
  r->SetPicture(nullptr, 0);
  return r;
}

// Differs from a waiting entry by the certification and the two document signatures, nothing else.
std::unique_ptr<CSignatureData> Signed(const std::string& name) {
  auto r = Waiting(name);
  r->SetSigKey(kSigKey.data(), kSigKey.size());
  r->SetFileSig(kFileSig.data(), kFileSig.size());
  r->SetFileInfoSig(kFileInfoSig.data(), kFileInfoSig.size());
  return r;
}

// The texts from the title to the certificate name have to stay in step with FileInfo, which
// spells out the same values as bytes. Ann goes in before Carl, the order Layout calls "Ann Carl".
void FillContainer(CSignatureFile& f) {
  f.m_sTitle = "Report";
  f.m_sProjectID = "P-1";
  f.m_sOther = "other";
  f.m_sCreated = "2024-03-09";
  f.m_sVersion = "1.0";
  f.m_sStatus = "Released";
  f.m_nCertificateID = 7;
  f.m_sCertificateName = "Acme";
  f.m_sFilePath = "/home/ann/report.txt";
  f.m_sFileName = "report.txt";
  f.m_sComments = "ok";
  f.SetFileHash(kDocHash.data(), kDocHash.size());
  auto cert = std::make_unique<CSignatureData>();
  FillCompany(*cert);
  cert->SetSigKey(kSigKey.data(), kSigKey.size());
  f.m_CertificateList.push_back(std::move(cert));
  f.m_SignatureList.push_back(Signed("Ann"));
  f.m_SignatureList.push_back(Waiting("Carl"));
}

// The information block whose hash the container computes. File path, file name and comments are
// not part of it, so changing them leaves that hash alone.
std::vector<uint8_t> FileInfo() {
  return Bytes()
      .u8(0)
      .text("Report")
      .text("P-1")
      .text("other")
      .text("2024-03-09")
      .text("1.0")
      .text("Released")
      .u32(7)
      .text("Acme")
      .v;
}

// A header of 14 bytes with its three 32-bit numbers at zero, to be put in front of a body when no
// document is embedded.
std::vector<uint8_t> NoEmbedHeader() { return Bytes().u8(1).u8(8).u32(0).u32(0).u32(0).v; }

// The saved container of FillContainer with its entries in the given order ("Ann Carl"), from
// tests/data/signed_file_layout.vec.
std::vector<uint8_t> Layout(const std::string& order) {
  for (auto& v : vectors::Load("signed_file_layout"))
    if (v["Order"] == order) return vectors::Hex(v["Bytes"]);
  // The fatal macros need a function that returns void, so the failure is only recorded here; the
  // empty result then fails the caller's comparison too.
  ADD_FAILURE() << "no layout for " << order;
  return {};
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool LoadBytes(CSignatureFile& f, const std::vector<uint8_t>& bytes, CMemoryLog* log = nullptr) {
  CMemoryInStream in(bytes);
  return f.Load(in, log);
}

class ContainerFiles : public fixtures::CScratchFolderTest {
 protected:
};

}  // namespace

TEST_F(ContainerFiles, ExactLayoutAndAByteIdenticalRoundTrip) {
  CSignatureFile f;
  FillContainer(f);
  std::string path = dir + "/report.txt_240309.SF";
  ASSERT_TRUE(f.Save(path, nullptr));
  auto first = Slurp(path);
  ASSERT_EQ(first, Layout("Ann Carl"));

  // The signature list keeps the file's order, so a load and a save give back every byte, for
  // either order of the entries in the file.
  for (const char* order : {"Ann Carl", "Carl Ann"}) {
    SCOPED_TRACE(order);
    const std::vector<uint8_t> bytes = Layout(order);
    // The stream is a temporary that is closed at the end of the statement, so the bytes are on
    // disk before LoadFile opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CSignatureFile g;
    ASSERT_TRUE(g.LoadFile(path, nullptr));
    ASSERT_EQ(g.m_SignatureList.size(), 2u);
    EXPECT_EQ(g.m_SignatureList[0]->m_sName + " " + g.m_SignatureList[1]->m_sName, order);
    // One signed entry is enough, as Carl is still waiting.
    EXPECT_EQ(g.m_bSigned, 1);
    EXPECT_EQ(g.m_pFileInfoHash, Sha512(FileInfo()));
    EXPECT_EQ(g.m_pFileHash, kDocHash);
    EXPECT_EQ(g.m_sComments, "ok");
    EXPECT_EQ(g.m_sFileName, "report.txt");
    EXPECT_EQ(g.m_sStatus, "Released");
    // The container and the company record share the id 7. The result points into the container's
    // own list and is not a copy.
    EXPECT_EQ(g.SigningCertificate(), g.m_CertificateList[0].get());
    ASSERT_TRUE(g.Save(path, nullptr));
    EXPECT_EQ(Slurp(path), bytes);
  }
  // A temporary file left behind by one of the saves would appear here.
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt_240309.SF"});
}

// Certificates still come back in the reverse of the file's order: which of two with one id is found
// first stays as it was.
TEST(Container, CertificatesReadInReverseOfTheFile) {
  CSignatureFile f;
  FillContainer(f);
  // Made by the same fixture, so both certificates have the same id and only the name tells them
  // apart. The round trip test has a single certificate, for which the order cannot matter.
  auto second = std::make_unique<CSignatureData>();
  FillCompany(*second);
  second->m_sCertificateName = "Acme renewed";
  second->SetSigKey(kSigKey.data(), kSigKey.size());
  f.m_CertificateList.push_back(std::move(second));
  CMemoryOutStream out;
  ASSERT_TRUE(f.SerializeBody(out, nullptr));
  CSignatureFile g;
  CMemoryInStream in(out.Data());
  ASSERT_TRUE(g.SerializeBody(in, nullptr));
  ASSERT_EQ(g.m_CertificateList.size(), 2u);
  EXPECT_EQ(g.m_CertificateList[0]->m_sCertificateName, "Acme renewed");
  EXPECT_EQ(g.m_SignatureList[0]->m_sName, "Ann");
}

TEST(Container, ReadsHeaderlessFilesTrailingBytesAndAnyTagOrder) {
  // A body straight from offset 0, its tags in another order, tags 4 and 8 and junk after the end.
  auto body = Bytes()
                  .u8(0)
                  .u8(4)
                  .u8(8)
                  .u8(1)
                  .block(FileInfo())
                  .u8(5)
                  .text("p")
                  .text("n")
                  .text("c")
                  .u8(1)
                  .u8(7)
                  .u8(0)
                  .u8(9)
                  .u16(0xBEEF)
                  .u32(100)
                  .u32(0)
                  .u8(6)
                  .u32(0)
                  .u8(7)
                  .u32(0)
                  .u8(0)
                  .u8(0xAA)
                  .u8(0x55)
                  .v;
  CSignatureFile f;
  CMemoryLog log;
  // Reading stops at the end tag, so the bytes AA 55 behind it neither fail the load nor change
  // it.
  ASSERT_TRUE(LoadBytes(f, body, &log)) << log.Text();
  // The version is 0 for a body without a header.
  EXPECT_EQ(f.m_nFormatVersion, 0);
  EXPECT_EQ(f.m_sTitle, "Report");
  EXPECT_EQ(f.m_sFileName, "n");
  // The three texts of tag 5 are followed by single bytes: 1 sets compression, 7 is stored as 1
  // for encryption, and 0 means nothing is embedded.
  EXPECT_EQ(f.m_bCompress, 1);
  EXPECT_EQ(f.m_bEncrypt, 1);  // any non-zero byte
  EXPECT_EQ(f.m_bEmbed, 0);
  EXPECT_EQ(f.m_wKeyCheck, 0xBEEF);
  // The original size is kept as read, yet it does not make HasEmbeddedFile true.
  EXPECT_EQ(f.m_dwOriginalEmbeddedFileSize, 100u);
  EXPECT_FALSE(f.HasEmbeddedFile());
  EXPECT_EQ(f.m_bSigned, 0);
}

TEST(Container, DescriptionChangedAfterSigningKeepsTheComputedFullHash) {
  auto info = FileInfo();
  auto changed = info;
  // Byte 0 is the leading zero and byte 1 the length of "Report", 6, so only a letter changes and
  // the block still parses.
  changed[2] = 'X';  // the title's first letter
  auto bytes =
      Concat(NoEmbedHeader(), Bytes().u8(0).u8(1).block(changed).u8(3).u8(0).block(Sha512(info)).u8(0).v);
  CSignatureFile f;
  ASSERT_TRUE(LoadBytes(f, bytes));
  EXPECT_EQ(f.m_sTitle, "Xeport");
  // The hash stored under tag 3 belongs to the unchanged description. The mismatch does not fail
  // the load; the computed value is kept, so the change remains visible to whoever compares.
  EXPECT_EQ(f.m_pFileInfoHash, Sha512(changed));
  EXPECT_NE(f.m_pFileInfoHash, Sha512(info));
}

TEST(Container, MalformedFilesGiveAClearError) {
  auto good = Layout("Ann Carl");
  // Covers each proper prefix, from an empty file to one that lacks only its last byte.
  for (size_t n = 0; n < good.size(); ++n) {
    CSignatureFile f;
    CMemoryLog log;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(LoadBytes(f, cut, &log)) << n;
    EXPECT_FALSE(log.Text().empty()) << n;
  }

  for (auto& v : vectors::Load("signed_file_errors")) {
    SCOPED_TRACE(v["Name"]);
    std::string line = vectors::Text(v["Line"]);
    const size_t web = line.find("{WebAddress}");
    // 12 is the length of the placeholder. The address comes from the installation, so the data
    // file need not repeat it.
    if (web != std::string::npos) line.replace(web, 12, installation::WebAddress());
    CSignatureFile f;
    CMemoryLog log;
    EXPECT_FALSE(LoadBytes(f, vectors::Hex(v["Bytes"]), &log));
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
  }
}

TEST_F(ContainerFiles, FailedSavesLeaveThePreviousFile) {
  std::string path = dir + "/a.SF";
  Put(path, {'o', 'l', 'd'});

  // The document chosen to embed is missing (one that only the description names is left where it
  // is: see EditSafety).
  CSignatureFile f;
  FillContainer(f);
  f.m_bEmbed = 1;
  f.m_sFilePath = dir + "/missing.txt";
  CMemoryLog log;
  SSaveOptions chosen;
  // With this option a missing document is an error.
  chosen.documentChosen = true;
  EXPECT_FALSE(f.Save(path, &log, chosen));
  EXPECT_NE(log.Text().find("Error file '" + dir + "/missing.txt' does not exist.\r\n"), std::string::npos);

  // A record fails half way through the body.
  CSignatureFile g;
  FillContainer(g);
  const uint32_t w[2] = {1, 2};
  // The failing record is the first in the list, and the certificate and description are sound, so
  // the failure arises within the body.
  g.m_SignatureList[0]->SetPrivateKey(w, 2, w, w, w, w, w, 1);
  g.m_SignatureList[0]->m_pPasswordHASH.assign(10, 3);  // cannot wrap the key
  log.Clear();
  EXPECT_FALSE(g.Save(path, &log));
  EXPECT_NE(log.Text().find("Error during load of Signature \r\n"), std::string::npos);

  // Encryption asked for without a password: refused rather than stored in the clear.
  CSignatureFile e;
  FillContainer(e);
  // The document exists this time, which leaves the missing password as the reason for the
  // refusal.
  Put(dir + "/doc.txt", {'s', 'e', 'c', 'r', 'e', 't'});
  e.m_sFilePath = dir + "/doc.txt";
  e.m_bEmbed = 1;
  e.m_bEncrypt = 1;
  log.Clear();
  EXPECT_FALSE(e.Save(path, &log));
  EXPECT_NE(log.Text().find("Error Could not save Encrypted embedded file."), std::string::npos);

  // A folder that does not exist.
  log.Clear();
  EXPECT_FALSE(g.Save(dir + "/no/such/folder.SF", &log));
  EXPECT_NE(log.Text().find("Error during Embedding file."), std::string::npos);

  EXPECT_EQ(Slurp(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // doc.txt was put there by this test; beyond it and the old target, the failed saves leave no
  // file.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.SF", "doc.txt"}));
  EXPECT_EQ(e.m_dwEmbeddedSize, 0u);  // the header fields change only with a successful save
}

// The name is what follows the last slash or backslash, without control characters and leading
// dots; if nothing remains it becomes "document". One literal is split after \x01 because the b
// would otherwise be read as a further hex digit.
TEST(Container, SafeBaseName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"report.doc", "report.doc"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\ann\\report.doc", "report.doc"},
      {"/abs/path/x.txt", "x.txt"},
      {"..", "document"},
      {".", "document"},
      {"", "document"},
      {"dir/", "document"},
      {"a\x01"
       "b\nc.txt",
       "abc.txt"},
      {"..hidden", "hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeBaseName(c.in), c.out) << c.in;
  // The prefix is added after cleaning: .bashrc loses its dot and becomes Temp_bashrc. A folder
  // given with or without a final slash yields exactly one.
  EXPECT_EQ(PathInFolder("/tmp", "Temp_", "../../home/ann/.bashrc"), "/tmp/Temp_bashrc");
  EXPECT_EQ(PathInFolder("/tmp/", "Temp_", "C:\\a\\report.doc"), "/tmp/Temp_report.doc");
  EXPECT_EQ(PathInFolder("/tmp", "", ".."), "/tmp/document");
  // 400 + 4 makes 404 characters. The cut to 255 is taken from the stem, leaving 251 letters, so
  // the extension survives.
  std::string longName(400, 'x');
  longName += ".pdf";
  std::string safe = SafeBaseName(longName);
  EXPECT_EQ(safe.size(), 255u);
  EXPECT_EQ(safe.substr(251), ".pdf");
}
