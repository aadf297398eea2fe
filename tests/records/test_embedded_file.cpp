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
#include "records/embedded_export.h"
#include "records/signature_file.h"
#include "records/stepped_write.h"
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

// The stored bytes handed over piece by piece (where they cannot be read on demand) give what the
// export gives: the document, or the same refusal.
TEST_F(Embedded, PushedDecryptionGivesTheExportsResult) {
  auto doc = RandomBytes((1u << 20) * 2 + 77, 5);
  CSignatureFile f;
  Prepare(f, doc);
  f.m_bEncrypt = 1;
  f.SetEmbeddedPassword("pass word");
  const std::string sf = dir + "/push.SF";
  ASSERT_TRUE(f.Save(sf, nullptr));
  const auto bytes = Slurp(sf);
  const std::vector<uint8_t> stored(bytes.begin() + 14, bytes.begin() + 14 + f.m_dwEmbeddedSize);
  struct Case {
    const char* what;
    size_t piece;   // the size of each piece handed over
    size_t cut;     // bytes left off the end
    size_t flipAt;  // a stored byte changed (SIZE_MAX: none)
    size_t extra;   // bytes handed over past the stored ones
    EExportResult want;
  } cases[] = {
      {"one piece", SIZE_MAX, 0, SIZE_MAX, 0, EExportResult::kDone},
      {"odd pieces", 7777, 0, SIZE_MAX, 0, EExportResult::kDone},
      {"single bytes at the end", 1, 0, SIZE_MAX, 0, EExportResult::kDone},
      {"cut short", 65536, 33, SIZE_MAX, 0, EExportResult::kReadFailed},
      {"a changed byte", 65536, 0, 1000, 0, EExportResult::kMismatch},
      {"too many bytes", 65536, 0, SIZE_MAX, 5, EExportResult::kReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> in(stored.begin(), stored.end() - static_cast<long>(c.cut));
    if (c.flipAt != SIZE_MAX) in[c.flipAt] ^= 1;
    in.resize(in.size() + c.extra, 0);
    CMemoryOutStream out;
    CEmbeddedDecryption d(f, &out, nullptr);
    // Single bytes only for the last 100, to keep the case quick.
    const size_t singleFrom = c.piece == 1 ? in.size() - 100 : in.size();
    for (size_t at = 0; at < in.size();) {
      const size_t n =
          at >= singleFrom ? 1 : std::min(c.piece == 1 ? singleFrom - at : c.piece, in.size() - at);
      d.Push(in.data() + at, n);
      at += n;
    }
    std::string error;
    EXPECT_EQ(d.Finish(error), c.want) << error;
    if (c.want == EExportResult::kDone) {
      EXPECT_EQ(out.Data(), doc);
    }
  }
  // Without the password's key nothing is decrypted.
  CSignatureFile g;
  ASSERT_TRUE(g.LoadFile(sf, nullptr));
  CEmbeddedDecryption d(g, nullptr, nullptr);
  EXPECT_FALSE(d.Push(stored.data(), stored.size()));
  std::string error;
  EXPECT_EQ(d.Finish(error), EExportResult::kWrongKey);
}

// A document handed over piece by piece is written as a write that reads it writes it; one that
// comes short, too long or other than the signed one leaves the container as it was.
TEST_F(Embedded, SteppedWriteGivesTheWritesBytes) {
  struct Case {
    const char* what;
    size_t size;
    bool encrypt;
    long change;  // bytes added to the document handed over (negative: left off)
    bool flip;    // a byte changed
    bool ok;
  } cases[] = {
      {"plain", 100000, false, 0, false, true},
      {"encrypted, more pieces than one", (1u << 20) + 100, true, 0, false, true},
      {"short", 5000, false, -1, false, false},
      {"long", 5000, true, 1, false, false},
      {"not the signed document", 5000, false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = RandomBytes(c.size, 11);
    CMemorySource document(doc);
    SWriteSources sources;
    sources.openDocument = [&](ILogSink*) -> const IByteSource* { return &document; };
    SSaveOptions options;
    options.documentChosen = true;
    CSignatureFile f, g;
    for (CSignatureFile* h : {&f, &g}) {
      Prepare(*h, doc);
      h->m_bEncrypt = c.encrypt;
      if (c.encrypt) h->SetEmbeddedPassword("pass word");
    }
    CMemoryOutStream read, pushed;
    ASSERT_TRUE(f.Write(read, sources, nullptr, options));
    auto given = doc;
    given.resize(static_cast<size_t>(static_cast<long>(doc.size()) + c.change), 7);
    if (c.flip) given[given.size() / 2] ^= 1;
    CMemoryLog log;
    bool ok = false;
    {
      CSteppedWrite write(g, pushed, &log, options);
      ok = write.Begin(sources);
      for (size_t at = 0; ok && at < given.size(); at += 7777)
        ok = write.Push(given.data() + at, std::min<size_t>(7777, given.size() - at));
      ok = ok && write.End();
    }
    EXPECT_EQ(ok, c.ok) << log.Text();
    if (c.ok) {
      EXPECT_EQ(pushed.Data(), read.Data());
      EXPECT_EQ(g.m_dwEmbeddedSize, f.m_dwEmbeddedSize);
    } else {
      EXPECT_EQ(g.m_dwEmbeddedSize, 0u);
      EXPECT_EQ(g.m_pFileHash, f.m_pFileHash);
      EXPECT_NE(log.Text().find("Error"), std::string::npos);
    }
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
