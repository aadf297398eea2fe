// The container session: what is known of the document after hashing, the description while
// unsigned, merging with its take-back, comments and signers, saving and export. The session is
// driven over bytes in memory only (no file is made), as the page runs it; the file adapter has a
// test of its own at the end.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "progress/log_sink.h"
#include "record_fixtures.h"
#include "records/byte_stream.h"
#include "records/container_session.h"
#include "records/session_files.h"
#include "records/signature_data.h"
#include "records/text_encoding.h"
#include "records/validation.h"
#include "scratch_folder.h"
#include "tests/support/trust_fixtures.h"

using records::CContainerSession;
using records::EDocumentCheck;
using records::EHashSource;

namespace {

// A demonstration signer (certificate 0) with its private key in memory.
std::unique_ptr<CSignatureData> Signer(const char* name) {
  auto p = std::make_unique<CSignatureData>();
  p->m_sName = name;
  p->m_sEmail = std::string(name) + "@example.org";
  trust_test::GiveKeyPair(*p, 64);
  p->m_nCertificateID = 0;
  p->m_tSignatureDate = time(nullptr);
  return p;
}

// Named byte strings in place of files.
class ContainerSession : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return "mem/" + name; }
  void Put(const std::string& name, std::vector<uint8_t> bytes) { m_files[name] = std::move(bytes); }
  void Remove(const std::string& name) { m_files.erase(name); }
  std::shared_ptr<const IByteSource> Source(const std::string& name) const {
    auto it = m_files.find(name);
    return it == m_files.end() ? nullptr : std::make_shared<CMemorySource>(it->second);
  }
  records::SDocumentSource Document(const std::string& name) const {
    records::SDocumentSource d;
    d.source = Source(name);
    if (!d.source) {
      d.kind = EHashSource::kNotFound;
      d.sError = "no such bytes";
    }
    return d;
  }
  records::EOpenResult Open(CContainerSession& s, const std::string& name) {
    return s.Open(Source(name), name, &m_log);
  }
  std::unique_ptr<CSignatureFile> Load(const std::string& name) {
    auto f = std::make_unique<CSignatureFile>();
    if (!f->Load(Source(name), &m_log)) return nullptr;
    return f;
  }
  // Writes the signed file into memory under name; it then stands for those bytes.
  bool Save(CContainerSession& s, const std::string& name) {
    CMemoryOutStream out;
    SWriteSources sources;
    std::shared_ptr<const IByteSource> document;
    sources.openDocument = [&](ILogSink*) {
      document = Source(s.File().m_sFilePath);
      return document.get();
    };
    if (!s.Save(out, sources, &m_log)) return false;
    Put(name, out.Data());
    s.SavedAs(name, Source(name));
    return true;
  }

  // Hashes the document (or the embedded copy) and judges it.
  EDocumentCheck HashAndCheck(CContainerSession& s, const std::string& document) {
    EXPECT_EQ(s.PrepareHash([&] { return Document(document); }, &m_log).kind, EHashSource::kReady);
    EXPECT_TRUE(s.Hash(m_log));
    return s.HashCheck();
  }

  // An unsigned file for the document at `document`, its description filled in.
  void Describe(CContainerSession& s, const std::string& document, bool embed) {
    s.ChooseDocument();
    s.File().m_sFileName = "doc.txt";
    records::SDescription d;
    d.sTitle = "Doc";
    d.sVersion = "01";
    d.bEmbed = embed;
    ASSERT_TRUE(s.ApplyDescription(document, d));
    ASSERT_EQ(HashAndCheck(s, document), EDocumentCheck::kUnsigned);
  }

  // A signed file of the document saved at `target`.
  void MakeSigned(const std::string& document, const std::string& target, CSignatureData& signer) {
    CContainerSession s;
    Describe(s, document, false);
    ASSERT_TRUE(s.Sign(signer, true, &m_log)) << m_log.Text();
    ASSERT_TRUE(Save(s, target)) << m_log.Text();
  }

  CMemoryLog m_log;
  std::map<std::string, std::vector<uint8_t>> m_files;
};

// The document's hash decides what is known of it: an unsigned file takes it, a signed one is
// checked against it, and a missing or unreadable document says so before any hashing.
TEST_F(ContainerSession, DocumentMatchFollowsTheHash) {
  const std::string doc = Path("doc.txt");
  Put(doc, fixtures::RandomBytes(3000, 1));
  auto jo = Signer("Jo");
  MakeSigned(doc, Path("a.SF"), *jo);

  CContainerSession s;
  ASSERT_EQ(Open(s, Path("a.SF")), records::EOpenResult::kOpened);
  EXPECT_EQ(s.DocumentMatches(), -1);
  EXPECT_EQ(HashAndCheck(s, doc), EDocumentCheck::kSignedMatch);
  EXPECT_EQ(s.DocumentMatches(), 1);
  EXPECT_EQ(s.Summary().headline.rfind("Signature is valid.", 0), 0u) << s.Summary().headline;

  Put(doc, fixtures::RandomBytes(3000, 2));
  EXPECT_EQ(HashAndCheck(s, doc), EDocumentCheck::kMismatch);
  EXPECT_EQ(s.DocumentMatches(), 0);
  EXPECT_EQ(s.File().m_bHashConfirmed, 0);
  EXPECT_FALSE(s.Modified());

  const records::SHashPlan plan = s.PrepareHash([&] { return Document(Path("none.txt")); }, &m_log);
  EXPECT_EQ(plan.kind, EHashSource::kNotFound);
  EXPECT_FALSE(plan.sError.empty());
  EXPECT_EQ(s.PrepareHash({}, &m_log).kind, EHashSource::kNotFound) << "no document named";
  EXPECT_FALSE(s.Hash(m_log)) << "nothing prepared";

  Put(Path("junk.SF"), fixtures::RandomBytes(100, 9));
  for (const char* name : {"none.SF", "junk.SF"}) {
    EXPECT_NE(Open(s, Path(name)), records::EOpenResult::kOpened) << name;
    EXPECT_TRUE(s.File().m_SignatureList.empty());
  }
}

// The description changes only while nothing is signed; a field the front end could not convert
// keeps its text. The document's path follows the form always.
TEST_F(ContainerSession, DescriptionOnlyWhileUnsigned) {
  const std::string doc = Path("doc.txt");
  Put(doc, fixtures::RandomBytes(100, 3));
  CContainerSession s([] { return fixtures::LocalMidnight(2024, 1, 15); });
  Describe(s, doc, false);
  const std::vector<uint8_t> fullHash = s.File().m_pFileInfoHash;
  records::SDescription d;
  d.sTitle = "New";  // sVersion left out: refused by the front end
  ASSERT_TRUE(s.ApplyDescription(doc, d));
  EXPECT_EQ(s.File().m_sTitle, "New");
  EXPECT_EQ(s.File().m_sVersion, "01");
  EXPECT_NE(s.File().m_pFileInfoHash, fullHash);
  EXPECT_EQ(s.SuggestedSaveName(), "doc.txt_240115.SF");
  // A long name is cut so that the name, in UTF-8 on disk, fits the longest a folder holds; the
  // date and the extension stay.
  for (const std::string& name :
       {std::string(250, 'a') + ".pdf", std::string(200, '\xDF'), std::string(300, '\x80')}) {
    s.File().m_sFileName = name;
    const std::string onDisk = records::Windows1252ToUtf8(s.SuggestedSaveName());
    EXPECT_LE(onDisk.size(), 255u);
    EXPECT_GE(onDisk.size(), 253u);
    EXPECT_EQ(onDisk.substr(onDisk.size() - 10), "_240115.SF");
    EXPECT_EQ(onDisk.rfind(records::Windows1252ToUtf8(name.substr(0, 10)), 0), 0u);
  }
  s.File().m_sFileName = "doc.txt";

  auto jo = Signer("Jo");
  ASSERT_TRUE(s.Sign(*jo, true, &m_log));
  EXPECT_TRUE(s.Events().bSignatureAdded);
  d.sTitle = "Later";
  EXPECT_FALSE(s.ApplyDescription(Path("moved.txt"), d));
  EXPECT_EQ(s.File().m_sTitle, "New");
  EXPECT_EQ(s.File().m_sFilePath, Path("moved.txt"));
}

// A merge adds what the other copy holds; one that adds nothing or fails leaves the file exactly as
// it was (certificates and comments included), and a copy of another document is refused.
TEST_F(ContainerSession, MergeAddsOrTakesBackWhole) {
  const std::string doc = Path("doc.txt");
  Put(doc, fixtures::RandomBytes(500, 4));
  auto jo = Signer("Jo");
  auto kim = Signer("Kim");
  MakeSigned(doc, Path("a.SF"), *jo);
  {
    CContainerSession b;
    ASSERT_EQ(Open(b, Path("a.SF")), records::EOpenResult::kOpened);
    ASSERT_TRUE(b.Sign(*kim, false, &m_log));
    b.AddComment("Kim", "see page 2");
    ASSERT_TRUE(Save(b, Path("b.SF")));
  }
  const std::string other = Path("other.txt");
  Put(other, fixtures::RandomBytes(500, 5));
  MakeSigned(other, Path("c.SF"), *jo);

  CContainerSession s;
  ASSERT_EQ(Open(s, Path("a.SF")), records::EOpenResult::kOpened);
  EXPECT_EQ(s.PrepareMerge(Load(Path("c.SF"))), records::EMergePrepare::kNotSameFile);
  EXPECT_EQ(s.PrepareMerge(Load(Path("none.SF"))), records::EMergePrepare::kLoadFailed);
  EXPECT_EQ(s.RunMerge(&m_log), records::EMergeResult::kFailed) << "nothing prepared";

  ASSERT_EQ(s.PrepareMerge(Load(Path("a.SF"))), records::EMergePrepare::kReady);
  EXPECT_EQ(s.RunMerge(&m_log), records::EMergeResult::kNothingAdded);
  EXPECT_EQ(s.File().m_SignatureList.size(), 1u);

  ASSERT_EQ(s.PrepareMerge(Load(Path("b.SF"))), records::EMergePrepare::kReady);
  EXPECT_EQ(s.RunMerge(&m_log), records::EMergeResult::kMerged) << m_log.Text();
  EXPECT_EQ(s.MergedSignatures(), 1);
  EXPECT_EQ(s.File().m_SignatureList.size(), 2u);

  // A copy whose signature was changed is not valid: nothing of it is kept.
  CContainerSession t;
  ASSERT_EQ(Open(t, Path("a.SF")), records::EOpenResult::kOpened);
  auto broken = Load(Path("b.SF"));
  ASSERT_TRUE(broken);
  broken->m_SignatureList[0]->m_pFileSig[0] ^= 1;
  ASSERT_EQ(t.PrepareMerge(std::move(broken)), records::EMergePrepare::kReady);
  EXPECT_EQ(t.RunMerge(&m_log), records::EMergeResult::kFailed);
  EXPECT_EQ(t.File().m_SignatureList.size(), 1u);
  EXPECT_TRUE(t.File().m_sComments.empty());
}

// Comments and waiting signers mark the file modified and remember what happened, for the
// notification after the save; a save moves the file, and it opens again unmodified.
TEST_F(ContainerSession, EditsAreRememberedUntilSaved) {
  const std::string doc = Path("doc.txt");
  Put(doc, fixtures::RandomBytes(700, 6));
  auto jo = Signer("Jo");
  MakeSigned(doc, Path("a.SF"), *jo);
  CContainerSession s([] { return fixtures::LocalMidnight(2024, 1, 31); });
  ASSERT_EQ(Open(s, Path("a.SF")), records::EOpenResult::kOpened);
  EXPECT_FALSE(s.SetComments(""));
  EXPECT_FALSE(s.Modified());
  s.AddComment("Jo", "fine");
  EXPECT_EQ(s.File().m_sComments, "Jo 2024-01-31>\r\nfine\r\n----------------------\r\n");
  EXPECT_TRUE(s.Modified() && s.Events().bCommentAdded && !s.Events().bSignerRequested);
  // A long text is trimmed at its start as the comments screen trims it: one rule for the window,
  // the CLI and the page.
  ASSERT_TRUE(s.SetComments(std::string(20480, 'x')));
  s.AddComment("Jo", "ok");
  EXPECT_EQ(s.File().m_sComments,
            std::string(20480 - 512, 'x') + "\r\nJo 2024-01-31>\r\nok\r\n----------------------\r\n");

  auto lee = Signer("Lee");
  lee->ClearPrivateKey();
  ASSERT_TRUE(s.AddWaitingSigner(*lee, &m_log)) << m_log.Text();
  EXPECT_TRUE(s.Events().bSignerRequested);
  EXPECT_EQ(s.CountWaiting(), 1);
  ASSERT_TRUE(Save(s, Path("b.SF")));
  EXPECT_EQ(s.ContainerPath(), Path("b.SF"));
  s.ClearEvents();
  EXPECT_FALSE(s.Events().Any());
  // Someone listed already, waiting or signed, changes nothing: no save, no notification.
  s.SetModified(false);
  auto joPublic = jo->Clone();
  joPublic->ClearPrivateKey();
  for (CSignatureData* person : {lee.get(), joPublic.get()}) {
    EXPECT_TRUE(s.AddWaitingSigner(*person, &m_log));
    EXPECT_FALSE(s.Modified() || s.Events().Any()) << person->m_sName;
  }
  EXPECT_EQ(s.CountWaiting(), 1);
  EXPECT_TRUE(s.RemoveWaiting());
  EXPECT_EQ(s.CountWaiting(), 0);

  CContainerSession back;
  ASSERT_EQ(Open(back, Path("b.SF")), records::EOpenResult::kOpened);
  EXPECT_FALSE(back.Modified());
  EXPECT_EQ(back.CountWaiting(), 1);
}

// An embedded copy is hashed where the header puts it and exported byte for byte.
TEST_F(ContainerSession, EmbeddedCopyIsCheckedAndExported) {
  const std::string doc = Path("doc.txt");
  const std::vector<uint8_t> bytes = fixtures::RandomBytes(200000, 7);
  Put(doc, bytes);
  auto jo = Signer("Jo");
  {
    CContainerSession s;
    Describe(s, doc, true);
    ASSERT_TRUE(s.Sign(*jo, true, &m_log));
    ASSERT_TRUE(Save(s, Path("e.SF"))) << m_log.Text();
  }
  Remove(doc);
  CContainerSession s;
  ASSERT_EQ(Open(s, Path("e.SF")), records::EOpenResult::kOpened);
  EXPECT_FALSE(s.EmbeddedCopyEncrypted());
  EXPECT_EQ(HashAndCheck(s, doc), EDocumentCheck::kSignedMatch);
  CMemoryOutStream out;
  ASSERT_TRUE(s.ExportPlain(out, &m_log));
  EXPECT_EQ(out.Data(), bytes);
  CMemoryOutStream checked;
  std::string error;
  EXPECT_EQ(s.Export(&checked, &m_log, error), EExportResult::kDone);
  EXPECT_EQ(checked.Data(), bytes);

  // Stored bytes cut short: the copy cannot be read, and nothing claims to be exported.
  std::vector<uint8_t> shortened = m_files[Path("e.SF")];
  shortened.resize(s.File().m_dwHeaderSize + 100);
  s.File().SetSource(std::make_shared<CMemorySource>(shortened));
  EXPECT_FALSE(s.CanOpenEmbedded(&m_log));
  EXPECT_EQ(s.PrepareHash({}, &m_log).kind, EHashSource::kEmbeddedUnreadable);
  EXPECT_EQ(s.Export(nullptr, &m_log, error), EExportResult::kReadFailed);
}

// The file adapter: a signed file opened, saved and opened again on disk, with the questions a
// save asks first, and documents that are missing or no file.
class SessionFiles : public fixtures::CScratchFolderTest {
 protected:
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  CMemoryLog m_log;
};

TEST_F(SessionFiles, OpenSaveAndHashOnDisk) {
  const std::string doc = Path("doc.txt");
  Put(doc, fixtures::RandomBytes(5000, 11));
  auto jo = Signer("Jo");
  {
    CContainerSession s;
    s.ChooseDocument();
    s.File().m_sFileName = "doc.txt";
    records::SDescription d;
    d.bEmbed = true;
    ASSERT_TRUE(s.ApplyDescription(doc, d));
    ASSERT_EQ(records::PrepareHashFile(s, doc, &m_log).kind, EHashSource::kReady);
    ASSERT_TRUE(s.Hash(m_log));
    ASSERT_EQ(s.HashCheck(), EDocumentCheck::kUnsigned);
    ASSERT_TRUE(s.Sign(*jo, true, &m_log));
    ASSERT_TRUE(records::SaveSessionFile(s, Path("a.SF"), &m_log)) << m_log.Text();
    EXPECT_EQ(s.ContainerPath(), Path("a.SF"));
  }
  CContainerSession s;
  ASSERT_EQ(records::OpenSessionFile(s, Path("a.SF"), &m_log), records::EOpenResult::kOpened);
  ASSERT_EQ(records::PrepareHashFile(s, "", &m_log).kind, EHashSource::kReady) << "the embedded copy";
  ASSERT_TRUE(s.Hash(m_log));
  EXPECT_EQ(s.HashCheck(), EDocumentCheck::kSignedMatch);
  EXPECT_EQ(records::CheckInPlaceSave(s, Path("a.SF")), records::ESaveCheck::kReady);
  EXPECT_EQ(records::CheckInPlaceSave(s, Path("none.SF")), records::ESaveCheck::kReady) << "copied from a.SF";
  EXPECT_TRUE(records::ContainerWritable(s));
  ASSERT_TRUE(records::ExportSessionFile(s, Path("out.txt"), false, &m_log)) << m_log.Text();
  EXPECT_EQ(Slurp(Path("out.txt")), Slurp(doc));

  struct Case {
    std::string path;
    EHashSource kind;
  } cases[] = {{"", EHashSource::kNotFound},
               {Path("none.txt"), EHashSource::kNotFound},
               {dir, EHashSource::kUnreadable}};
  for (const Case& c : cases) {
    const records::SHashPlan plan = records::PrepareCompareFile(s, c.path);
    EXPECT_EQ(plan.kind, c.kind) << c.path;
    EXPECT_FALSE(plan.sError.empty());
  }
  CContainerSession empty;
  EXPECT_EQ(records::CheckInPlaceSave(empty, Path("none.SF")), records::ESaveCheck::kTargetMissing);
  EXPECT_FALSE(records::ContainerWritable(empty));
  EXPECT_EQ(records::OpenSessionFile(empty, Path("none.SF"), &m_log), records::EOpenResult::kFailed);
  EXPECT_EQ(records::PrepareMergeFile(s, Path("none.SF"), &m_log), records::EMergePrepare::kLoadFailed);
}

}  // namespace
