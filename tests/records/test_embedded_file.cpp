#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "crypto/rijndael.h"
#include "progress/log_sink.h"
#include "record_fixtures.h"
#include "records/container_file.h"
#include "records/signature_file.h"
#include "scratch_folder.h"

using namespace fixtures;

namespace {

// Keeps every call, so progress lines can be counted.
class CRecordingLog : public ILogSink {
 public:
  void AppendLine(const std::string& text) override { calls.push_back("+" + text); }
  void ReplaceLastLine(const std::string& text) override { calls.push_back("=" + text); }
  bool KeepRunning() const override { return true; }
  std::vector<std::string> calls;
};

// The embedded document of the signed file at sf, decrypted, into out (empty: only checked), as
// the document window exports it: true only when it is the signed document.
bool Decrypt(const CSignatureFile& f, const std::string& sf, const std::string& out, ILogSink* log) {
  std::string error;
  std::unique_ptr<CFileSource> container = CFileSource::Open(sf, &error);
  if (!container) return false;
  const EExportResult result = out.empty() ? ExportEmbedded(f, *container, nullptr, log, error)
                                           : ExportEmbeddedToFile(f, *container, out, log, error);
  return result == EExportResult::kDone;
}

class Embedded : public fixtures::CScratchFolderTest {
 protected:
  static uint32_t Dword(const std::vector<uint8_t>& v, size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
  }
  // A container for the document at docPath, ready to embed it.
  void Prepare(CSignatureFile& f, const std::vector<uint8_t>& doc) {
    docPath = dir + "/doc.bin";
    Put(docPath, doc);
    f.m_sTitle = "Doc";
    f.m_sFileName = "doc.bin";
    f.m_sFilePath = docPath;
    f.m_bEmbed = 1;
    std::vector<uint8_t> hash(64);
    SHA512(doc.data(), doc.size(), hash.data());
    f.SetFileHash(hash.data(), hash.size());
    auto s = std::make_unique<CSignatureData>();
    FillPerson(*s);
    f.m_SignatureList.push_back(std::move(s));
  }
  std::string docPath;
};

}  // namespace

TEST_F(Embedded, PlainDocumentSitsBetweenHeaderAndBodyAndStaysOverLaterSaves) {
  auto doc = RandomBytes(1000, 1);
  CSignatureFile f;
  Prepare(f, doc);
  std::string sf = dir + "/doc.SF";
  ASSERT_TRUE(f.Save(sf, nullptr));
  auto bytes = Slurp(sf);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 8);
  EXPECT_EQ(Dword(bytes, 2), 1000u);
  EXPECT_EQ(Dword(bytes, 6), 1014u);
  EXPECT_EQ(Dword(bytes, 10), 14u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 1014), doc);
  EXPECT_EQ(bytes[1014], 0);  // the body's leading byte
  EXPECT_EQ(bytes[1015], 6);

  // Later saves take the embedded data from the container file, not from the document.
  std::filesystem::remove(docPath);
  CSignatureFile g;
  ASSERT_TRUE(g.LoadFile(sf, nullptr));
  ASSERT_TRUE(g.HasEmbeddedFile());
  g.m_sComments = "a longer comment than before, so the body grows";
  ASSERT_TRUE(g.Save(sf, nullptr));
  std::string copy = dir + "/copy.SF";
  ASSERT_TRUE(g.Save(copy, nullptr));  // save as: the embedded data follows
  for (const std::string& p : {sf, copy}) {
    CSignatureFile h;
    ASSERT_TRUE(h.LoadFile(p, nullptr));
    EXPECT_EQ(h.m_sComments, g.m_sComments);
    std::string out = dir + "/export.bin";
    std::string error;
    ASSERT_EQ(ExportEmbeddedToFile(h, *h.Source(), out, nullptr, error), EExportResult::kDone);
    EXPECT_EQ(Slurp(out), doc);
  }

  // A failed in-place save leaves the file as it was, embedded data and all.
  auto before = Slurp(sf);
  const uint32_t w[1] = {1};
  g.m_SignatureList[0]->SetPrivateKey(w, 1, w, w, w, w, w, 1);
  g.m_SignatureList[0]->m_pPasswordHASH.assign(10, 1);  // cannot wrap the key
  CMemoryLog log;
  EXPECT_FALSE(g.Save(sf, &log));
  EXPECT_EQ(Slurp(sf), before);
  EXPECT_TRUE(g.HasEmbeddedFile());

  // Forgetting the embedded file with the document gone: the save reports it and keeps the file.
  g.m_SignatureList[0]->ClearPrivateKey();
  g.ForgetEmbeddedFile();
  log.Clear();
  EXPECT_FALSE(g.Save(sf, &log));
  EXPECT_NE(log.Text().find("does not exist"), std::string::npos);
  EXPECT_EQ(Slurp(sf), before);
}

TEST_F(Embedded, EncryptedSizesAndRoundTrips) {
  struct Case {
    size_t size;
    uint32_t embedded;
  } cases[] = {{100, 128},
               {64, 64},
               {1, 32},
               {(1u << 20) + 100, (1u << 20) + 128},
               // more pieces than the export's ring of buffers holds, so every buffer is reused
               {(3u << 20) + 100, (3u << 20) + 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto doc = RandomBytes(c.size, static_cast<unsigned>(c.size));
    CSignatureFile f;
    Prepare(f, doc);
    f.m_bEncrypt = 1;
    f.SetEmbeddedPassword("pass word");
    std::string sf = dir + "/enc.SF";
    CMemoryLog log;
    ASSERT_TRUE(f.Save(sf, &log)) << log.Text();
    auto bytes = Slurp(sf);
    ASSERT_EQ(Dword(bytes, 2), c.embedded);
    EXPECT_EQ(f.m_dwOriginalEmbeddedFileSize, c.size);

    // One CBC chain over the whole data, from key material bytes 32..63.
    uint8_t key[64];
    SHA512(reinterpret_cast<const uint8_t*>("pass word"), 9, key);
    std::vector<uint8_t> plain(bytes.begin() + 14, bytes.begin() + 14 + c.embedded);
    CRijndael cipher;
    cipher.MakeKey(key, key + 32, 32, 32);
    cipher.ResetChain();
    cipher.Decrypt(plain.data(), plain.data(), plain.size(), CRijndael::CBC);
    auto padded = doc;
    padded.resize(c.embedded, 0);
    EXPECT_EQ(plain, padded);

    // Read back: the password is asked again, the export restores exactly the document.
    CSignatureFile g;
    ASSERT_TRUE(g.LoadFile(sf, nullptr));
    EXPECT_EQ(g.m_bEncrypt, 1);
    EXPECT_EQ(g.m_dwOriginalEmbeddedFileSize, c.size);
    std::string out = dir + "/out.bin";
    log.Clear();
    EXPECT_FALSE(Decrypt(g, sf, out, &log));
    EXPECT_NE(log.Text().find("Error no valid password"), std::string::npos);
    EXPECT_FALSE(g.CheckEmbeddedPassword("wrong"));
    EXPECT_FALSE(g.CheckEmbeddedPassword(""));
    ASSERT_TRUE(g.CheckEmbeddedPassword("pass word"));
    ASSERT_TRUE(Decrypt(g, sf, out, nullptr));
    EXPECT_EQ(Slurp(out), doc);
    std::filesystem::remove(out);
    EXPECT_TRUE(Decrypt(g, sf, "", nullptr));  // check only
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(Embedded, WrongKeyOrTamperedDataNeverProducesATarget) {
  auto doc = RandomBytes(300, 3);
  CSignatureFile f;
  Prepare(f, doc);
  f.m_bEncrypt = 1;
  f.SetEmbeddedPassword("secret");
  std::string sf = dir + "/t.SF";
  ASSERT_TRUE(f.Save(sf, nullptr));
  auto bytes = Slurp(sf);
  bytes[20] ^= 1;
  Put(sf, bytes);
  std::string out = dir + "/out.bin";
  Put(out, {'k', 'e', 'e', 'p'});
  CMemoryLog log;
  EXPECT_FALSE(Decrypt(f, sf, out, &log));
  EXPECT_NE(log.Text().find("Error the decrypted Hash value is not the same as the hash value in signature."),
            std::string::npos);
  EXPECT_EQ(Slurp(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

  // A password with the same check value but other key material: the hash comparison catches it.
  uint16_t check = f.m_wKeyCheck;
  f.SetEmbeddedPassword("other");
  f.m_wKeyCheck = check;
  EXPECT_FALSE(Decrypt(f, sf, "", nullptr));
  // A wrong password leaves the key material as it was.
  auto keyBefore = f.m_pEmbeddedKey;
  EXPECT_FALSE(f.CheckEmbeddedPassword("definitely not"));
  EXPECT_EQ(f.m_pEmbeddedKey, keyBefore);
}

TEST_F(Embedded, ProgressLines) {
  struct Case {
    size_t size;
    std::vector<std::string> lines;
  } cases[] = {
      {1000,
       {"+Encrypting and embedding file 0.0% done.", "=Encrypting and embedding file  9.6% done.",
        "=Encrypting and embedding file  19.2% done.", "=Encrypting and embedding file  28.8% done.",
        "=Encrypting and embedding file  38.4% done.", "=Encrypting and embedding file  48.0% done.",
        "=Encrypting and embedding file  57.6% done.", "=Encrypting and embedding file  67.2% done.",
        "=Encrypting and embedding file  76.8% done.", "=Encrypting and embedding file  86.4% done.",
        "=Encrypting and embedding file  96.0% done.", "=Encrypting and embedding file  100.0% done."}},
      {200, {"+Encrypting and embedding file 0.0% done.", "=Encrypting and embedding file  100.0% done."}},
  };
  for (const Case& c : cases) {
    auto doc = RandomBytes(c.size, 9);
    CMemoryInStream in(doc);
    CMemoryOutStream out;
    uint8_t key[64] = {7};
    CRecordingLog log;
    CSignatureFile f;
    ASSERT_TRUE(f.SaveEmbeddedEncryptedFile(in, doc.size(), out, key, &log));
    EXPECT_EQ(log.calls, c.lines);

    // A save that embeds the document shows the same lines.
    CSignatureFile g;
    Prepare(g, doc);
    g.m_bEncrypt = 1;
    g.SetEmbeddedPassword("p");
    CRecordingLog saveLog;
    ASSERT_TRUE(g.Save(dir + "/p.SF", &saveLog));
    EXPECT_EQ(saveLog.calls, c.lines);
  }

  // Decryption counts bytes read against the embedded length: 1024 bytes, interval 3.
  auto doc = RandomBytes(1000, 4);
  CSignatureFile f;
  Prepare(f, doc);
  f.m_bEncrypt = 1;
  f.SetEmbeddedPassword("p");
  std::string sf = dir + "/p.SF";
  ASSERT_TRUE(f.Save(sf, nullptr));
  CRecordingLog log;
  ASSERT_TRUE(Decrypt(f, sf, "", &log));
  ASSERT_EQ(log.calls.size(), 1u + 10u + 2u);
  EXPECT_EQ(log.calls.front(), "+Decrypting file 0.0% done.");
  EXPECT_EQ(log.calls[1], "=Decrypting file 9.4% done.");
  EXPECT_EQ(log.calls[11], "=Decrypting file 100.0% done.");
  EXPECT_EQ(log.calls[12], "+Checking file HASH.");
}
