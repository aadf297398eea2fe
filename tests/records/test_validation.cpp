// The trust chain under the test installation, whose root private keys are fixtures in tests/data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "installation/installation.h"
#include "progress/log_sink.h"
#include "records/digest.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/signing.h"
#include "records/validation.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"
#include "scratch_folder.h"
#include "tests/support/bulk_container.h"
#include "tests/support/trust_fixtures.h"

namespace {

using trust_test::GiveKeyPair;
using trust_test::SourcePath;
using namespace validation;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

std::unique_ptr<CSignatureData> LoadRoot(const char* file) {
  auto root = std::make_unique<CSignatureData>();
  root->m_bIsCertificate = 1;
  EXPECT_TRUE(records::ReadRecordFile(SourcePath(std::string("tests/data/") + file), *root, nullptr));
  root->m_bSavePasswordHash = 0;
  records::SetPassword(*root, ReadText(SourcePath("tests/data/test-root.password")));
  EXPECT_TRUE(records::DecryptPrivateKey(*root)) << file;
  return root;
}

time_t DaysFromNow(int days) { return std::time(nullptr) + days * 86400; }

std::unique_ptr<CSignatureData> MakeCompany(CSignatureData& root, int id, const char* name) {
  auto c = std::make_unique<CSignatureData>();
  c->m_bIsCertificate = 1;
  c->m_nCertificateID = id;
  c->m_sCertificateName = name;
  c->m_sResponsible = "Ed";
  GiveKeyPair(*c, 64);
  EXPECT_TRUE(signing::Certify(*c, root, DaysFromNow(365), nullptr));
  return c;
}

std::unique_ptr<CSignatureData> MakePerson(CSignatureData* company, const char* name, const char* email) {
  auto p = std::make_unique<CSignatureData>();
  p->m_sName = name;
  p->m_sEmail = email;
  GiveKeyPair(*p, 64);
  if (company) {
    EXPECT_TRUE(signing::Certify(*p, *company, company->m_tValidTo, nullptr));
  } else {
    p->m_nCertificateID = 0;
  }
  p->m_tSignatureDate = std::time(nullptr);
  p->m_sTimeZone = "CET";
  p->m_nGMTDifference = 60;
  p->m_bExtraInfo = 1;
  return p;
}

// The whole chain, made once: both roots, a company under each, people, and the demonstration.
struct Chain {
  std::unique_ptr<CSignatureData> root128, root256, acme, bolt, jo, ann, demo;
  Chain() {
    root128 = LoadRoot("test-root-128.key");
    root256 = LoadRoot("test-root-256.key");
    acme = MakeCompany(*root128, 7, "ACME Ltd");
    bolt = MakeCompany(*root256, 9, "Bolt AB");
    jo = MakePerson(acme.get(), "Jo Smith", "jo@acme.example");
    ann = MakePerson(bolt.get(), "Ann Lee", "ann@bolt.example");
    demo = MakePerson(nullptr, "Dee Demo", "dee@example.org");
  }
};

Chain& TheChain() {
  static Chain chain;
  return chain;
}

// Stands in for the SHA-512 of a document.
std::vector<uint8_t> Hash(const std::string& text) {
  std::vector<uint8_t> h(signing::kHashSize);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(text[i % text.size()] + i);
  return h;
}

std::unique_ptr<CSignatureFile> NewContainer(const std::string& document) {
  auto f = std::make_unique<CSignatureFile>();
  f->m_sTitle = "Design Notes";
  f->m_sVersion = "01";
  f->m_sStatus = "Released";
  f->m_sFileName = "design.txt";
  std::vector<uint8_t> h = Hash(document);
  f->SetFileHash(h.data(), h.size());
  f->ComputeFullHash();
  return f;
}

TEST(TrustChain, TestInstallationTrustsItsFixtureRoots) {
  Chain& c = TheChain();
  ASSERT_EQ(c.root128->m_nKeyWords, 128);
  ASSERT_EQ(c.root256->m_nKeyWords, 256);
  EXPECT_EQ(0, std::memcmp(c.root128->m_pPublicKey.data(), installation::RootModulus128(), 128 * 4));
  EXPECT_EQ(0, std::memcmp(c.root256->m_pPublicKey.data(), installation::RootModulus256(), 256 * 4));

  CMemoryLog log;
  EXPECT_TRUE(Validate(*c.acme, nullptr, &log)) << log.Text();
  EXPECT_TRUE(Validate(*c.bolt, nullptr, &log)) << log.Text();
  EXPECT_EQ(c.acme->m_nSigKeyWords, 128);
  EXPECT_EQ(c.bolt->m_nSigKeyWords, 256);

  log.Clear();
  EXPECT_TRUE(Validate(*c.jo, nullptr, &log));
  EXPECT_EQ(log.Text(),
            "Validating Embedded Certificate 'ACME Ltd', Certificate ID 7, 2048 bit RSA"
            "Certificate valid.");
  // The private signature expires with its certificate.
  EXPECT_EQ(c.jo->m_tValidTo, c.acme->m_tValidTo);
}

TEST(TrustChain, RecordChecksAndTheirLogLines) {
  Chain& c = TheChain();
  struct Case {
    const char* what;
    std::function<void(CSignatureData&)> change;
    bool valid;
    const char* log;
  };
  auto certifyByRoot = [&](CSignatureData& r, uint8_t verdict, time_t validTo) {
    r.ComputeInfoHash();
    int y, m, d;
    std::tm t{};
    localtime_r(&validTo, &t);
    y = t.tm_year + 1900, m = t.tm_mon + 1, d = t.tm_mday;
    auto sig = signing::Sign(*c.root128, r.m_pOriginalHASH.data(), verdict, y, m, d, nullptr);
    r.SetSigKey(sig.data(), sig.size());
  };
  std::vector<Case> cases = {
      {"demonstration", [](CSignatureData& r) { r.m_nCertificateID = 0; }, true,
       "Demo company Certificate. For DEMO only not Secure."},
      {"no signature key", [](CSignatureData& r) { r.SetSigKey(nullptr, 0); }, false,
       "Error The signature key is missing"},
      {"192-word signature key",
       [](CSignatureData& r) {
         std::vector<uint32_t> w(192, 5);
         r.SetSigKey(w.data(), w.size());
       },
       false, "Error sigkey size of Certificate does not match"},
      {"changed information", [](CSignatureData& r) { r.m_sResponsible = "Mallory"; }, false,
       "Error Hash is not equal.\r\n"},
      {"certified as not approved", [&](CSignatureData& r) { certifyByRoot(r, 0, DaysFromNow(30)); }, false,
       "The signature is certified as not approved."},
      {"expired yesterday", [&](CSignatureData& r) { certifyByRoot(r, 1, DaysFromNow(-1)); }, true,
       "Warning the signature date has expired."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CSignatureData r;
    c.acme->CopyTo(r);
    k.change(r);
    CMemoryLog log;
    EXPECT_EQ(Validate(r, nullptr, &log), k.valid);
    EXPECT_EQ(log.Text(), k.log);
  }

  // A signature whose embedded certificate is another company's.
  CSignatureData jo;
  c.jo->CopyTo(jo);
  jo.m_pCertificate = c.bolt->Clone();
  jo.m_pCertificate->ClearPrivateKey();
  CMemoryLog log;
  EXPECT_FALSE(Validate(jo, nullptr, &log));
  EXPECT_EQ(log.Text(), "Error The Embedded Certificate ID is not equal the signature Certificate ID.");

  // A company certificate made by a root that this installation does not hold.
  CSignatureData fakeRoot;
  fakeRoot.m_bIsCertificate = 1;
  GiveKeyPair(fakeRoot, 128);
  auto forged = MakeCompany(fakeRoot, 7, "ACME Ltd");
  log.Clear();
  EXPECT_FALSE(Validate(*forged, nullptr, &log));
  EXPECT_EQ(log.Text(), "Error Hash is not equal.\r\n");
  // ... nor a person certified by it, nor with no certificate at all.
  auto mallory = MakePerson(forged.get(), "Mallory", "m@example.org");
  EXPECT_FALSE(Validate(*mallory, nullptr, nullptr));
  mallory->DeleteEmbeddedCertificate();
  log.Clear();
  EXPECT_FALSE(Validate(*mallory, nullptr, &log));
  EXPECT_EQ(log.Text(), "Error pCert == NULL");
}

TEST(SignedFile, SignValidateAndExactLog) {
  Chain& c = TheChain();
  auto f = NewContainer("the document");
  CMemoryLog log;
  ASSERT_TRUE(SignContainer(*f, *c.jo, 1, &log)) << log.Text();
  EXPECT_EQ(log.Text(),
            "Validating Signature 'Jo Smith', 2048bit RSA key."
            "Signature valid."
            "Information signed."
            "Hash signed.");
  EXPECT_EQ(f->m_nCertificateID, 7);
  EXPECT_EQ(f->m_sCertificateName, "ACME Ltd");
  ASSERT_EQ(f->m_SignatureList.size(), 1u);
  const CSignatureData& entry = *f->m_SignatureList.front();
  EXPECT_FALSE(entry.m_pCertificate);
  EXPECT_FALSE(entry.m_bPrivateKeysLoaded);
  EXPECT_TRUE(entry.m_pPasswordHASH.empty());

  log.Clear();
  EXPECT_TRUE(ValidateContainer(*f, &log)) << log.Text();
  EXPECT_EQ(log.Text(),
            "Validating Certificates."
            "-----------------------------------"
            "Validating Certificate 'ACME Ltd', 2048bit RSA key, Certificate ID 7:"
            "Certificate 'ACME Ltd' ID 7 is valid."
            "-----------------------------------"
            "Validating Signature 'Jo Smith', 2048bit RSA key, CertificateID 7."
            "Signature is valid."
            "Checking File Signature by 'Jo Smith'."
            "File Signature by 'Jo Smith' is valid."
            "-----------------------------------");
  EXPECT_EQ(f->m_SignatureList.front()->m_nApproval, 1);
  EXPECT_TRUE(IsSigned(*f));
}

TEST(SignedFile, VerdictsCompaniesAndDemonstrationTogether) {
  Chain& c = TheChain();
  auto f = NewContainer("shared document");
  ASSERT_TRUE(SignContainer(*f, *c.jo, 1, nullptr));
  ASSERT_TRUE(SignContainer(*f, *c.ann, 0, nullptr));
  ASSERT_TRUE(SignContainer(*f, *c.demo, 1, nullptr));
  std::vector<bool> each;
  CMemoryLog log;
  EXPECT_TRUE(ValidateContainer(*f, &log, &each)) << log.Text();
  EXPECT_EQ(each, (std::vector<bool>{true, true, true}));
  // Newest first: the demonstration, Ann (not approved), Jo (approved).
  std::vector<int> verdicts;
  for (const auto& s : f->m_SignatureList) verdicts.push_back(s->m_nApproval);
  EXPECT_EQ(verdicts, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(f->m_CertificateList.size(), 2u);
  EXPECT_EQ(f->m_nCertificateID, 7) << "the first certificate stays the signing certificate";
  EXPECT_EQ(log.Text().find("Demo company"), std::string::npos)
      << "entries of the demonstration certificate get no certificate check in a file";
}

TEST(SignedFile, TamperingIsCaught) {
  Chain& c = TheChain();
  struct Case {
    const char* what;
    std::function<void(CSignatureFile&)> change;
    const char* expected;  // a line the log must hold
  };
  std::vector<Case> cases = {
      {"document hash", [](CSignatureFile& f) { f.m_pFileHash[5] ^= 1; }, "File hash is not valid.\r\n"},
      {"title in the file information",
       [](CSignatureFile& f) {
         f.m_sTitle = "Design Specificatioo";
         f.ComputeFullHash();
       },
       "File information is not valid.\r\n"},
      {"name in a signature's information block",
       [](CSignatureFile& f) { f.m_SignatureList.front()->m_sName = "Jo Smiht"; },
       "Error the signature is not valid."},
      {"a word of the file signature",
       [](CSignatureFile& f) { f.m_SignatureList.front()->m_pFileSig[3] ^= 0x10; },
       "File hash is not valid.\r\n"},
      {"a word of the information signature",
       [](CSignatureFile& f) { f.m_SignatureList.front()->m_pFileInfoSig[60] ^= 0x10; },
       "File information is not valid.\r\n"},
      {"the certificate's information",
       [](CSignatureFile& f) { f.m_CertificateList.front()->m_sCertificateName = "ACME Inc"; },
       "Certificate 'ACME Inc' ID 7 is Invalid."},
      {"signature moved to another signed file",
       [&](CSignatureFile& f) {
         auto other = NewContainer("another document");
         ASSERT_TRUE(SignContainer(*other, *c.ann, 1, nullptr));
         f.m_SignatureList.front() = other->m_SignatureList.front()->Clone();
         f.m_CertificateList.insert(f.m_CertificateList.begin(), other->m_CertificateList.front()->Clone());
       },
       "File Signature by 'Ann Lee' is not valid."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto f = NewContainer("the document");
    ASSERT_TRUE(SignContainer(*f, *c.jo, 1, nullptr));
    ASSERT_TRUE(ValidateContainer(*f, nullptr));
    k.change(*f);
    CMemoryLog log;
    EXPECT_FALSE(ValidateContainer(*f, &log));
    EXPECT_NE(log.Text().find(k.expected), std::string::npos) << log.Text();
  }

  // Comments are outside every signature.
  auto f = NewContainer("the document");
  ASSERT_TRUE(SignContainer(*f, *c.jo, 1, nullptr));
  f->m_sComments = "Ed 2025-01-01>\r\nLooks fine\r\n----------------------\r\n";
  EXPECT_TRUE(ValidateContainer(*f, nullptr));
}

TEST(SignedFile, WaitingSignersAndMerge) {
  Chain& c = TheChain();
  auto f = NewContainer("merge me");
  EXPECT_TRUE(RemoveAllWaiting(*f)) << "an empty list reports a change";

  // Ann waits in both copies; a waiting entry gets no file check and the file still validates.
  CSignatureData annPublic;
  c.ann->CopyTo(annPublic);
  annPublic.ClearPrivateKey();
  ASSERT_TRUE(AddWaitingSigner(*f, annPublic, nullptr));
  EXPECT_TRUE(AddWaitingSigner(*f, annPublic, nullptr)) << "listed once";
  EXPECT_EQ(CountWaiting(*f), 1);
  EXPECT_TRUE(ValidateContainer(*f, nullptr));
  EXPECT_FALSE(IsSigned(*f));
  auto copy = NewContainer("merge me");
  ASSERT_TRUE(AddWaitingSigner(*copy, annPublic, nullptr));
  EXPECT_EQ(copy->m_pFileInfoHash, f->m_pFileInfoHash) << "same description, same first certificate";

  // Jo signs one copy; Ann signs the other, which replaces her waiting entry there.
  ASSERT_TRUE(SignContainer(*f, *c.jo, 1, nullptr));
  ASSERT_TRUE(SignContainer(*copy, *c.ann, 0, nullptr));
  EXPECT_EQ(CountWaiting(*copy), 0);

  f->m_sComments = "note";
  CMemoryLog log;
  EXPECT_EQ(Merge(*copy, f.get(), &log), 1);
  EXPECT_EQ(log.Text(), "Adding 1 Signatures, and 1 Certificates");
  EXPECT_EQ(copy->m_sComments, "note");
  EXPECT_EQ(CountSigned(*copy), 2);
  EXPECT_EQ(CountWaiting(*copy), 0) << "Ann, who signed this copy, is not waited for again";
  EXPECT_TRUE(ValidateContainer(*copy, nullptr));

  // Merging a file with itself, or the same copy twice, adds nothing (comments neither).
  log.Clear();
  EXPECT_EQ(Merge(*copy, copy.get(), &log), 0);
  EXPECT_EQ(log.Text(), "Adding 0 Signatures, and 0 Certificates");
  EXPECT_EQ(Merge(*copy, f.get(), nullptr), 0);
  EXPECT_EQ(copy->m_sComments, "note");
  EXPECT_EQ(CountWaiting(*copy), 0);
  EXPECT_EQ(CountSigned(*copy), 2);
  f = std::move(copy);

  auto other = NewContainer("another document");
  log.Clear();
  EXPECT_EQ(Merge(*f, other.get(), &log), -1);
  EXPECT_EQ(log.Text(), "Could not Merge signature Files not equal");
  EXPECT_EQ(Merge(*f, nullptr, nullptr), -1);

  // A person whose certification does not hold is not listed.
  CSignatureData forged;
  annPublic.CopyTo(forged);
  forged.m_sEmail = "someone@else.example";
  log.Clear();
  EXPECT_FALSE(AddWaitingSigner(*f, forged, &log));
  EXPECT_NE(log.Text().find("Error The signature is not valid."), std::string::npos);
}

// A certified person added to, or signing, a file signed so far with demonstration signatures leaves
// its signed description as it is.
TEST(SignedFile, CertificateAddedToASignedFileLeavesTheDescription) {
  Chain& c = TheChain();
  CSignatureData joPublic;
  c.jo->CopyTo(joPublic);
  joPublic.ClearPrivateKey();
  for (bool sign : {false, true}) {
    SCOPED_TRACE(sign ? "sign" : "add a waiting signer");
    auto f = NewContainer("tried out first");
    ASSERT_TRUE(SignContainer(*f, *c.demo, 1, nullptr));
    const std::vector<uint8_t> described = f->m_pFileInfoHash;
    CMemoryLog log;
    ASSERT_TRUE(sign ? SignContainer(*f, *c.jo, 1, &log) : AddWaitingSigner(*f, joPublic, &log));
    EXPECT_EQ(
        log.Text().rfind("The description is signed already: it keeps certificate ID 0 'Demo Company'.", 0),
        0u)
        << log.Text();
    EXPECT_EQ(f->m_nCertificateID, 0);
    EXPECT_EQ(f->m_pFileInfoHash, described);
    EXPECT_EQ(f->m_CertificateList.size(), 1u) << "the certificate is listed all the same";
    std::vector<bool> each;
    EXPECT_TRUE(ValidateContainer(*f, nullptr, &each));
    EXPECT_EQ(each, (std::vector<bool>{true, true}));
  }
}

// Only a public signature as a writer makes one goes into a file, as a waiting signer or as the
// signer: what else a key file can hold would make the file not valid for good. Nothing changes.
TEST(SignedFile, OnlyACertifiedPublicSignatureIsListedOrSigns) {
  Chain& c = TheChain();
  struct Case {
    const char* what;
    std::function<void(CSignatureData&)> damage;
    bool canSign;  // keeps a private key to sign with
  } const cases[] = {
      {"its company certificate's id set to 0",
       [](CSignatureData& p) { p.m_pCertificate->m_nCertificateID = 0; }, true},
      {"the demonstration id beside a certification", [](CSignatureData& p) { p.m_nCertificateID = 0; },
       true},
      {"a request, never certified",
       [](CSignatureData& p) {
         p.SetPublicKey(nullptr, 0);
         p.SetSigKey(nullptr, 0);
         p.DeleteEmbeddedCertificate();
         p.m_nCertificateID = 0;
       },
       true},
      {"a record of two bytes",
       [](CSignatureData& p) {
         const uint8_t bytes[2] = {0, 0};
         CSignatureData read;
         ASSERT_TRUE(records::ReadRecord(read, bytes, sizeof bytes, nullptr));
         ASSERT_TRUE(read.CopyTo(p));
       },
       false},
  };
  for (const Case& k : cases) {
    for (bool sign : {false, true}) {
      if (sign && !k.canSign) continue;
      SCOPED_TRACE(std::string(k.what) + (sign ? ", signing" : ", waited for"));
      CSignatureData person;
      ASSERT_TRUE(c.jo->CopyTo(person));
      if (!sign) person.ClearPrivateKey();
      k.damage(person);
      auto f = NewContainer("never broken");
      const std::vector<uint8_t> described = f->m_pFileInfoHash;
      CMemoryLog log;
      EXPECT_FALSE(sign ? SignContainer(*f, person, 1, &log) : AddWaitingSigner(*f, person, &log));
      EXPECT_NE(log.Text().find("is not a certified public signature"), std::string::npos) << log.Text();
      EXPECT_TRUE(f->m_SignatureList.empty() && f->m_CertificateList.empty());
      EXPECT_EQ(f->m_pFileInfoHash, described);
    }
  }
}

// The lines of a log, one by one.
class CLines : public ILogSink {
 public:
  void AppendLine(const std::string& text) override { lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override { lines.back() = text; }
  bool KeepRunning() const override { return true; }
  std::vector<std::string> lines;
};

TEST(SignedFile, SharedCertificationIsCheckedByItsBytes) {
  Chain& c = TheChain();
  struct Case {
    const char* what;
    std::function<void(CSignatureFile&)> change;
    std::vector<bool> each;
    const char* expected;  // a line the log must hold
  };
  // Jo's two entries share one certification; the older one, checked after the newer, is changed.
  std::vector<Case> cases = {
      {"name of the later entry",
       [](CSignatureFile& f) { f.m_SignatureList.back()->m_sName = "Jo Smiht"; },
       {true, true, false},
       "Error the signature is not valid."},
      {"a word of the later entry's certification",
       [](CSignatureFile& f) { f.m_SignatureList.back()->m_pSigKey[9] ^= 0x100; },
       {true, true, false},
       "Error the signature is not valid."},
      {"a changed second copy of the shared company certificate",
       [](CSignatureFile& f) {
         auto copy = f.m_CertificateList.back()->Clone();
         copy->m_sResponsible = "Mallory";
         f.m_CertificateList.push_back(std::move(copy));
       },
       {true, true, true},
       "Certificate 'ACME Ltd' ID 7 is Invalid."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto f = NewContainer("the document");
    ASSERT_TRUE(SignContainer(*f, *c.jo, 1, nullptr));
    ASSERT_TRUE(SignContainer(*f, *c.ann, 1, nullptr));
    ASSERT_TRUE(SignContainer(*f, *c.jo, 0, nullptr));
    ASSERT_TRUE(ValidateContainer(*f, nullptr));
    k.change(*f);
    CMemoryLog log;
    std::vector<bool> each;
    EXPECT_FALSE(ValidateContainer(*f, &log, &each));
    EXPECT_EQ(each, k.each);
    EXPECT_NE(log.Text().find(k.expected), std::string::npos) << log.Text();
  }
}

// A file large enough to be checked on worker threads logs and judges every entry exactly as a
// file holding that entry alone.
TEST(SignedFile, LargeFileLogsEachEntryInListOrder) {
  bulk::SChainOptions chainOptions;
  chainOptions.companies = 2, chainOptions.people = 5, chainOptions.personKeys = 2;
  chainOptions.pictureBytes = 300;
  bulk::SChain chain = bulk::MakeChain(SourcePath("tests/data"), chainOptions);
  bulk::SContainerOptions options;
  options.entries = 48;
  options.waitingEvery = 11;
  auto f = bulk::BuildContainer(chain, options);
  ASSERT_TRUE(ValidateContainer(*f, nullptr));
  f->m_SignatureList[5]->m_pSigKey[3] ^= 1;
  f->m_SignatureList[17]->m_sEmail = "changed@example.org";
  f->m_SignatureList[30]->m_pFileSig[7] ^= 1;
  f->m_SignatureList[41]->m_nCertificateID = 4242;

  CLines log;
  std::vector<bool> each;
  EXPECT_FALSE(ValidateContainer(*f, &log, &each));
  ASSERT_EQ(each.size(), 48u);

  const std::string rule = "-----------------------------------";
  auto entrySection = [&](const std::vector<std::string>& lines) {
    size_t at = 0, rules = 0;
    while (at < lines.size() && rules < 2) rules += lines[at++] == rule ? 1 : 0;
    return std::vector<std::string>(lines.begin() + static_cast<long>(at), lines.end() - 1);
  };
  std::vector<std::string> alone;
  std::vector<bool> aloneEach;
  for (const auto& entry : f->m_SignatureList) {
    CSignatureFile one;
    one.m_pFileHash = f->m_pFileHash;
    one.m_pFileInfoHash = f->m_pFileInfoHash;
    for (const auto& cert : f->m_CertificateList) one.m_CertificateList.push_back(cert->Clone());
    one.m_SignatureList.push_back(entry->Clone());
    CLines oneLog;
    std::vector<bool> oneEach;
    ValidateContainer(one, &oneLog, &oneEach);
    auto section = entrySection(oneLog.lines);
    alone.insert(alone.end(), section.begin(), section.end());
    aloneEach.push_back(oneEach.at(0));
  }
  EXPECT_EQ(entrySection(log.lines), alone);
  EXPECT_EQ(each, aloneEach);
  std::vector<size_t> refused;
  for (size_t i = 0; i < each.size(); ++i)
    if (!each[i]) refused.push_back(i);
  EXPECT_EQ(refused, (std::vector<size_t>{5, 17, 30, 41}));
}

// Merged entries go to the front one by one in the other file's order (its last one ends up first);
// an entry already there with the same two document signatures is skipped.
TEST(SignedFile, MergeOfManyEntriesKeepsTheOrderAndSkipsWhatIsThere) {
  bulk::SChainOptions chainOptions;
  chainOptions.companies = 1, chainOptions.people = 3, chainOptions.personKeys = 2,
  chainOptions.pictureEvery = 0;
  bulk::SChain chain = bulk::MakeChain(SourcePath("tests/data"), chainOptions);
  bulk::SContainerOptions options;
  options.entries = 6;
  auto f = bulk::BuildContainer(chain, options);
  options.waitingEvery = 4;  // entries 0 and 4 are waiting: people 1 and 2, whom f lists as signed
  auto other = bulk::BuildContainer(chain, options);
  ASSERT_TRUE(IsSameFile(*f, *other));

  EXPECT_EQ(Merge(*f, other.get(), nullptr), 4) << "the two waiting people are listed already";
  ASSERT_EQ(f->m_SignatureList.size(), 10u);
  const std::vector<size_t> signedInOther = {5, 3, 2, 1};  // other's signed entries, last first
  for (size_t i = 0; i < signedInOther.size(); ++i)
    EXPECT_EQ(f->m_SignatureList[i]->m_pFileSig, other->m_SignatureList[signedInOther[i]]->m_pFileSig) << i;
  EXPECT_EQ(Merge(*f, other.get(), nullptr), 0);

  other->m_SignatureList[3]->m_pFileSig[0] ^= 1;
  EXPECT_EQ(Merge(*f, other.get(), nullptr), 1);
  EXPECT_EQ(f->m_SignatureList.front()->m_pFileSig, other->m_SignatureList[3]->m_pFileSig);
  EXPECT_FALSE(ValidateContainer(*f, nullptr)) << "the changed copy is listed and refused";
}

// The verdict on a whole signed file, as verify and the report both give it: a file that is not
// valid outranks a demonstration signature, which outranks an unchecked document; people still
// waited for do not count. The report's security status says the same for each case.
class Verdicts : public fixtures::CScratchFolderTest {};

TEST_F(Verdicts, PrecedenceAndTheReportsWords) {
  Chain& c = TheChain();
  const std::string document = dir + "/doc.txt", other = dir + "/other.txt";
  Put(document, {'t', 'h', 'e', ' ', 'd', 'o', 'c'});
  Put(other, {'a', 'n', 'o', 't', 'h', 'e', 'r'});
  const std::vector<uint8_t> hash = records::Digest("the doc", 7);
  const std::string valid = "Signature is valid. Checked 2026-01-02 03:04.";
  const std::string unchecked = valid + " The document itself was not checked.";
  const std::string mismatch = "Signature is not valid for selected file. Hash value mismatch.";
  // A demonstration signature never reads as plainly valid: the status line counts it.
  const std::string demo =
      " 1 of 2 signatures is a demonstration signature: it proves nothing about who signed.";
  enum Demo { kNone, kSigned, kWaiting };
  struct Case {
    const char* what;
    Demo demo;
    std::string given;  // the document given; none: not checked (nothing is embedded)
    bool breakJo;       // Jo's file signature changed
    EVerdict verdict;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"checked and matching", kNone, document, false, EVerdict::kValid, valid},
      {"no document", kNone, "", false, EVerdict::kNotChecked, unchecked},
      {"another document", kNone, other, false, EVerdict::kNotValid, mismatch},
      {"a demonstration signature", kSigned, document, false, EVerdict::kDemonstration, valid + demo},
      {"demonstration before unchecked", kSigned, "", false, EVerdict::kDemonstration, unchecked + demo},
      {"mismatch before demonstration", kSigned, other, false, EVerdict::kNotValid, mismatch},
      {"a signature not valid before demonstration", kSigned, document, true, EVerdict::kNotValid,
       "The signature is not valid."},
      {"a demonstration signer still waited for", kWaiting, document, false, EVerdict::kValid, valid},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CSignatureFile f;
    f.m_sTitle = "Verdicts";
    f.SetFileHash(hash.data(), hash.size());
    f.ComputeFullHash();
    ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
    if (k.demo == kSigned) {
      ASSERT_TRUE(SignContainer(f, *c.demo, 1, nullptr));
    } else if (k.demo == kWaiting) {
      ASSERT_TRUE(AddWaitingSigner(f, *c.demo, nullptr));
    }
    if (k.breakJo) f.m_SignatureList.back()->m_pFileSig[2] ^= 1;
    SDocumentSources sources;
    sources.documentPath = k.given;
    SContainerVerdict v;
    std::string error;
    ASSERT_TRUE(JudgeContainer(f, sources, nullptr, v, error)) << error;
    EXPECT_EQ(v.verdict, k.verdict);
    EXPECT_EQ(v.demonstrationEntries, k.demo == kSigned ? 1 : 0);
    EXPECT_EQ(Headline(v, "2026-01-02 03:04"), k.status);
  }

  // A document that cannot be read gives no verdict.
  CSignatureFile f;
  f.SetFileHash(hash.data(), hash.size());
  f.ComputeFullHash();
  SDocumentSources sources;
  sources.documentPath = dir + "/missing.txt";
  SContainerVerdict v;
  std::string error;
  EXPECT_FALSE(JudgeContainer(f, sources, nullptr, v, error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
}

// The one summary every front end renders: state and exit status, headline, counts, reasons and
// entries, for the kinds of file a receiver meets.
TEST_F(Verdicts, SummaryOfEachKindOfFile) {
  Chain& c = TheChain();
  const std::string document = dir + "/doc.txt";
  Put(document, {'t', 'h', 'e', ' ', 'd', 'o', 'c'});
  const std::vector<uint8_t> hash = records::Digest("the doc", 7);
  const std::string valid = "Signature is valid. Checked 2026-01-02 03:04.";
  struct Case {
    const char* what;
    std::function<void(CSignatureFile&)> make;
    bool given;  // the document given
    ESummaryState state;
    int exit;
    std::string headline, counts;
    std::vector<std::string> reasons;
    std::string entryReason = {};  // why the entries that are not valid are not
  };
  const std::vector<Case> cases = {
      {"demonstration only",
       [&](CSignatureFile& f) { ASSERT_TRUE(SignContainer(f, *c.demo, 0, nullptr)); },
       true,
       ESummaryState::kDemonstration,
       5,
       valid + " 1 of 1 signature is a demonstration signature: it proves nothing about who signed.",
       "1 not approved.",
       {"1 of 1 signature is a demonstration signature: it proves nothing about who signed."}},
      {"demonstration plus company",
       [&](CSignatureFile& f) {
         ASSERT_TRUE(SignContainer(f, *c.demo, 1, nullptr));
         ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
         ASSERT_TRUE(SignContainer(f, *c.demo, 1, nullptr));
       },
       true,
       ESummaryState::kDemonstration,
       5,
       valid + " 2 of 3 signatures are demonstration signatures: they prove nothing about who signed.",
       "3 approved.",
       {"2 of 3 signatures are demonstration signatures: they prove nothing about who signed."}},
      {"approved and not approved",
       [&](CSignatureFile& f) {
         ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
         ASSERT_TRUE(SignContainer(f, *c.ann, 0, nullptr));
       },
       true,
       ESummaryState::kValid,
       0,
       valid,
       "1 approved, 1 not approved.",
       {}},
      {"one waited for",
       [&](CSignatureFile& f) {
         ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
         ASSERT_TRUE(AddWaitingSigner(f, *c.ann, nullptr));
       },
       true,
       ESummaryState::kValid,
       0,
       valid,
       "1 approved, 1 waiting.",
       {}},
      {"not valid",
       [&](CSignatureFile& f) {
         ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
         ASSERT_TRUE(SignContainer(f, *c.ann, 1, nullptr));
         f.m_SignatureList.front()->m_pFileSig[2] ^= 1;
       },
       true,
       ESummaryState::kNotValid,
       1,
       "The signature is not valid.",
       "2 approved.",
       {"1 of 2 signatures is not valid."},
       "Its signature does not cover this document and description."},
      {"document not checked",
       [&](CSignatureFile& f) { ASSERT_TRUE(SignContainer(f, *c.jo, 0, nullptr)); },
       false,
       ESummaryState::kNotChecked,
       3,
       valid + " The document itself was not checked.",
       "1 not approved.",
       {"The signed file holds no embedded document: give the document with --document."}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CSignatureFile f;
    f.SetFileHash(hash.data(), hash.size());
    f.ComputeFullHash();
    k.make(f);
    SDocumentSources sources;
    if (k.given) sources.documentPath = document;
    SContainerVerdict v;
    std::string error;
    ASSERT_TRUE(JudgeContainer(f, sources, nullptr, v, error)) << error;
    const SVerdictSummary s = Summarize(f, v, "2026-01-02 03:04");
    EXPECT_EQ(s.state, k.state);
    EXPECT_EQ(s.exitStatus, k.exit);
    EXPECT_EQ(s.exitStatus, ExitStatusOf(v.verdict)) << "one exit status for every front end";
    EXPECT_EQ(s.headline, k.headline);
    EXPECT_EQ(CountsLine(s), k.counts);
    EXPECT_EQ(s.reasons, k.reasons);
    ASSERT_EQ(s.entries.size(), f.m_SignatureList.size());
    for (const SEntrySummary& e : s.entries) {
      const CSignatureData& r = *f.m_SignatureList[e.index];
      EXPECT_EQ(e.name, r.m_sName);
      EXPECT_EQ(e.demonstration, r.m_nCertificateID == 0);
      EXPECT_EQ(e.company, r.m_nCertificateID == 0 ? "Demo Company" : r.m_sCertificateName);
      EXPECT_EQ(e.valid, v.entryValid[e.index]);
      EXPECT_EQ(e.reason, !r.HasFileSignatures() || e.valid ? "" : k.entryReason)
          << "a reason where not valid";
      EXPECT_EQ(e.date.empty(), !r.HasFileSignatures());
    }
  }
  // The entries come in the order every front end shows them, and a file that cannot be read has
  // the error state with the reader's words.
  const SVerdictSummary error = ErrorSummary("This file cannot be read as a signed file.");
  EXPECT_EQ(error.state, ESummaryState::kError);
  EXPECT_EQ(error.exitStatus, 2);
  EXPECT_TRUE(error.entries.empty());
}

// A signed file's bytes, without an embedded document.
std::vector<uint8_t> FileBytes(CSignatureFile& f) {
  CMemoryOutStream out;
  for (uint8_t b : {1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) out.WriteByte(b);
  EXPECT_TRUE(f.SerializeBody(out, nullptr));
  return std::move(out.Data());
}

// An entry read in no form a writer makes is refused, and the log names it; the other entries are
// judged as ever.
TEST(SignedFile, DamagedEntryIsRefusedByName) {
  Chain& c = TheChain();
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* what;
    std::function<void(CSignatureData&)> change;                // on the entry before it is written
    std::function<void(Bytes& entry, const Bytes& info)> edit;  // on the entry's bytes as written
    const char* line;
  };
  // The entry's information tag, length and block as written.
  auto infoAt = [](const Bytes& entry, const Bytes& info) {
    auto at = std::search(entry.begin(), entry.end(), info.begin(), info.end());
    EXPECT_NE(at, entry.end());
    return static_cast<size_t>(at - entry.begin()) - 5;
  };
  std::vector<Case> cases = {
      {"a document signature a word short",
       [](CSignatureData& e) { e.SetFileSig(e.m_pFileSig.data(), e.m_pFileSig.size() - 1); }, nullptr,
       "Error signature entry 1 'Jo Smith' is damaged: its document signatures have 64 and 63 words where "
       "its key has 64."},
      {"the information signature alone", [](CSignatureData& e) { e.SetFileSig(nullptr, 0); }, nullptr,
       "Error signature entry 1 'Jo Smith' is damaged: it carries only one of the two document signatures."},
      {"the file signature alone", [](CSignatureData& e) { e.SetFileInfoSig(nullptr, 0); }, nullptr,
       "Error signature entry 1 'Jo Smith' is damaged: it carries only one of the two document signatures."},
      {"a certified person's id made the demonstration's", [](CSignatureData& e) { e.m_nCertificateID = 0; },
       nullptr,
       "Error signature entry 1 'Jo Smith' is damaged: it names the demonstration certificate but carries "
       "a certification."},
      {"no information block", nullptr,
       [&](Bytes& entry, const Bytes& info) {
         size_t at = infoAt(entry, info);
         entry.erase(entry.begin() + static_cast<long>(at),
                     entry.begin() + static_cast<long>(at + 5 + info.size()));
       },
       "Error signature entry 1 'Dummy Name' is damaged: it carries no information block."},
      {"an information block longer than its information", nullptr,
       [&](Bytes& entry, const Bytes& info) {
         size_t at = infoAt(entry, info);
         entry[at + 1] = static_cast<uint8_t>(entry[at + 1] + 1);  // fits one byte: no carry
         entry.insert(entry.begin() + static_cast<long>(at + 5 + info.size()), 0);
       },
       "Error signature entry 1 'Jo Smith' is damaged: the length of its information block runs past the "
       "information it holds."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto f = NewContainer("the document");
    ASSERT_TRUE(SignContainer(*f, *c.ann, 1, nullptr));
    ASSERT_TRUE(SignContainer(*f, *c.jo, 1, nullptr));
    CSignatureData& entry = *f->m_SignatureList.front();
    if (k.change) k.change(entry);
    Bytes written, edited;
    ASSERT_TRUE(records::WriteRecord(entry, written, nullptr));
    edited = written;
    if (k.edit) k.edit(edited, entry.GetInfoBuffer(nullptr));
    Bytes bytes = FileBytes(*f);
    auto at = std::search(bytes.begin(), bytes.end(), written.begin(), written.end());
    ASSERT_NE(at, bytes.end());
    at = bytes.erase(at, at + static_cast<long>(written.size()));
    bytes.insert(at, edited.begin(), edited.end());

    CSignatureFile file;
    CMemoryInStream in(bytes);
    ASSERT_TRUE(file.Load(in, nullptr));
    CMemoryLog log;
    std::vector<bool> each;
    EXPECT_FALSE(ValidateContainer(file, &log, &each));
    EXPECT_EQ(each, (std::vector<bool>{false, true})) << "Ann's entry, second in the file, stays valid";
    EXPECT_NE(log.Text().find(k.line), std::string::npos) << log.Text();

    // Written again, the entry would come back in a writer's form: an edit refuses to save it.
    char folder[] = "/tmp/quillora-damaged-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string target = std::string(folder) + "/a.SF";
    CMemoryLog saveLog;
    EXPECT_FALSE(file.Save(target, &saveLog));
    EXPECT_EQ(file.LastSaveError(), ESaveError::kDamagedEntry);
    EXPECT_NE(saveLog.Text().find(k.line), std::string::npos) << saveLog.Text();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing written, no lock file left";
    std::filesystem::remove_all(folder);
  }
}

// What verify reports of each entry (who, signed or waiting, verdict and date, certificate) and the
// certificates it lists.
std::vector<std::string> EntryReport(const CSignatureFile& f) {
  std::vector<std::string> out;
  for (const auto& s : f.m_SignatureList) {
    std::string line = s->m_sName + " <" + s->m_sEmail + "> certificate " +
                       std::to_string(s->m_nCertificateID) + " '" + s->m_sCertificateName + "': ";
    line += s->HasFileSignatures()
                ? "verdict " + std::to_string(s->m_nApproval) + " on " + std::to_string(s->m_tSignatureDate)
                : "waiting";
    out.push_back(line);
  }
  for (const auto& k : f.m_CertificateList)
    out.push_back("certificate " + std::to_string(k->m_nCertificateID) + " '" + k->m_sCertificateName + "'");
  return out;
}

// A signed file as read, but for the values inside its keys, certifications, document signatures
// and hashes. A change there leaves every entry in its form and is refused by the signature checks
// (the tamper tables above); only a change of form needs a whole validation to show its outcome.
std::vector<uint8_t> Form(const CSignatureFile& f) {
  std::vector<uint8_t> form = f.BuildFileInfo(nullptr);
  form.push_back(static_cast<uint8_t>(f.m_pFileHash.size()));
  form.push_back(static_cast<uint8_t>(f.m_pFileInfoHash.size()));
  for (const CRecordList* list : {&f.m_CertificateList, &f.m_SignatureList}) {
    for (const auto& r : *list) {
      CSignatureData copy;
      r->CopyTo(copy);
      for (CWords* w : {&copy.m_pPublicKey, &copy.m_pSigKey, &copy.m_pFileSig, &copy.m_pFileInfoSig})
        std::fill(w->begin(), w->end(), 0u);
      form.push_back(copy.m_bExtraInfoSigned);
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(records::WriteRecord(copy, bytes, nullptr));
      form.insert(form.end(), bytes.begin(), bytes.end());
    }
  }
  return form;
}

// A company certificate whose information block was made longer by one changed byte: the block
// runs over the rest of the certificate, the signature entries and the file's end, which the reader
// takes in as a document signature of the certificate. The file loads without its entries; the
// certificate is refused by name, so the file is not valid, and it is not written again.
TEST(SignedFile, ACertificateTakesNoEntriesIn) {
  std::ifstream in(SourcePath("tests/data/certificate_runs_on.SF"), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CSignatureFile file;
  CMemoryInStream from(bytes);
  ASSERT_TRUE(file.Load(from, nullptr));
  ASSERT_EQ(file.m_CertificateList.size(), 1u);
  EXPECT_TRUE(file.m_SignatureList.empty());
  CMemoryLog log;
  EXPECT_FALSE(ValidateContainer(file, &log));
  EXPECT_NE(log.Text().find("Error certificate 1 'ACME Ltd' is damaged: the length of its information block "
                            "runs past the information it holds."),
            std::string::npos)
      << log.Text();
  CMemoryOutStream out;
  EXPECT_FALSE(file.Write(out, SWriteSources{}, nullptr, SSaveOptions{}));
  EXPECT_EQ(file.LastSaveError(), ESaveError::kDamagedEntry);
}

// Entries are not framed: a changed length or tag byte makes the reader take what follows as other
// tags. Whatever one byte of a signed file becomes, validation refuses the file or reports the same
// entries, verdicts and names.
TEST(SignedFile, NoChangedByteTurnsAnEntryIntoAnother) {
  Chain& c = TheChain();
  auto kim = MakePerson(c.acme.get(), "Kim Park", "kim@acme.example");
  auto lee = MakePerson(c.acme.get(), "Lee Wu", "lee@acme.example");
  // In file order: Lee signed as approved with the time zone, Kim waited for, Jo signed as not
  // approved without the time zone (so the last entry's end tag follows its information block).
  auto f = NewContainer("the document");
  CSignatureData jo;
  c.jo->CopyTo(jo);
  jo.m_bExtraInfo = 0;
  ASSERT_TRUE(SignContainer(*f, jo, 0, nullptr));
  CSignatureData kimPublic;
  kim->CopyTo(kimPublic);
  kimPublic.ClearPrivateKey();
  kimPublic.m_bExtraInfo = 0;
  ASSERT_TRUE(AddWaitingSigner(*f, kimPublic, nullptr));
  ASSERT_TRUE(SignContainer(*f, *lee, 1, nullptr));
  const std::vector<uint8_t> bytes = FileBytes(*f);

  CSignatureFile original;
  CMemoryInStream in(bytes);
  ASSERT_TRUE(original.Load(in, nullptr));
  ASSERT_TRUE(ValidateContainer(original, nullptr));
  const std::vector<std::string> expected = EntryReport(original);
  const std::vector<uint8_t> form = Form(original);
  ASSERT_EQ(expected.size(), 4u);

  int validated = 0, failures = 0;
  for (size_t at = 0; at < bytes.size() && failures < 10; ++at) {
    std::vector<uint8_t> values = {0, 0xFF, static_cast<uint8_t>(bytes[at] + 1),
                                   static_cast<uint8_t>(bytes[at] - 1)};
    for (uint8_t tag = 1; tag <= SIG_EXTRAINFO; ++tag) values.push_back(tag);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (uint8_t v : values) {
      if (v == bytes[at]) continue;
      std::vector<uint8_t> changed = bytes;
      changed[at] = v;
      CSignatureFile file;
      CMemoryInStream from(changed);
      if (!file.Load(from, nullptr) || Form(file) == form) continue;
      ++validated;
      if (!ValidateContainer(file, nullptr)) continue;
      std::vector<std::string> got = EntryReport(file);
      if (got == expected) continue;
      std::string report;
      for (const std::string& line : got) report += "\n  " + line;
      ADD_FAILURE() << "byte " << at << " changed from " << int(bytes[at]) << " to " << int(v)
                    << " validates as:" << report;
      ++failures;
    }
  }
  EXPECT_GT(validated, 500) << "changes of form were validated";
}

// The body of a signed file without its description block, the stored full hash kept after it:
// what a forger gets by cutting the description out of a signed file.
std::vector<uint8_t> WithoutDescription(CSignatureFile& f) {
  std::vector<uint8_t> bytes = FileBytes(f);
  const std::vector<uint8_t> info = f.BuildFileInfo(nullptr);
  auto at = std::search(bytes.begin(), bytes.end(), info.begin(), info.end());
  EXPECT_NE(at, bytes.end());
  EXPECT_EQ(*(at - 5), SIG_FILE_INFO);
  bytes.erase(at - 5, at + static_cast<ptrdiff_t>(info.size()));
  return bytes;
}

// What makes a file prove nothing, or less than it seems: no signed entry, a description cut out, a
// signature dated after its key expired, an entry repeated. Each is not valid, and says why.
TEST(SignedFile, ForgedFilesAreNotValid) {
  Chain& c = TheChain();
  struct Case {
    const char* what;
    std::function<void(CSignatureFile&)> make;  // from a file of the document, nothing signed
    const char* line;                           // in the validation log or the verdict's note
  };
  const std::vector<Case> cases = {
      {"no entry at all", [](CSignatureFile&) {}, kNoOneSigned},
      {"only a person waited for",
       [&](CSignatureFile& f) { ASSERT_TRUE(AddWaitingSigner(f, *c.ann, nullptr)); }, kNoOneSigned},
      {"the description cut out",
       [&](CSignatureFile& f) {
         ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
         const std::vector<uint8_t> cut = WithoutDescription(f);
         CMemoryInStream in(cut);
         ASSERT_TRUE(f.Load(in, nullptr));
         EXPECT_EQ(f.m_sTitle, "");
       },
       "File information is not valid.\r\n"},
      {"an entry repeated byte for byte",
       [&](CSignatureFile& f) {
         ASSERT_TRUE(SignContainer(f, *c.jo, 1, nullptr));
         ASSERT_TRUE(SignContainer(f, *c.ann, 1, nullptr));
         f.m_SignatureList.push_back(f.m_SignatureList.front()->Clone());
       },
       "Error signature entry 3 ('Ann Lee') repeats entry 1: the same key and the same signature."},
      {"signed after the key's valid-to date",
       [&](CSignatureFile& f) {
         // Made as a signer whose clock was past the date would make it: the signing itself refuses.
         auto kim = MakePerson(c.acme.get(), "Kim Park", "kim@acme.example");
         ASSERT_TRUE(Validate(*kim, nullptr, nullptr));
         auto copy = kim->Clone();
         copy->m_tSignatureDate = kim->m_tValidTo + 40 * 86400;
         ASSERT_TRUE(signing::SignFileInfo(*copy, f.m_pFileInfoHash.data(), 1, nullptr));
         ASSERT_TRUE(signing::SignFileHash(*copy, f.m_pFileHash.data(), 1, nullptr));
         copy->DeleteEmbeddedCertificate();
         copy->ClearPrivateKey();
         f.m_SignatureList.insert(f.m_SignatureList.begin(), std::move(copy));
         AddCertificate(f, *c.acme, nullptr);
       },
       "after its key was valid (to "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto f = NewContainer("the document");
    k.make(*f);
    CMemoryLog log;
    std::vector<bool> entryValid;
    const bool signaturesValid = ValidateContainer(*f, &log, &entryValid);
    SContainerVerdict v = VerdictOf(*f, signaturesValid, 1);
    EXPECT_EQ(v.verdict, EVerdict::kNotValid);
    EXPECT_EQ(ExitStatusOf(v.verdict), 1);
    EXPECT_NE((log.Text() + v.fileNote).find(k.line), std::string::npos) << log.Text() << v.fileNote;
  }
}

// A private signature whose key has expired signs nothing; checked after it expired, a signature
// made while it was valid stays valid, with a warning.
TEST(SignedFile, ExpiredKeyDoesNotSignAndItsOldSignaturesStay) {
  Chain& c = TheChain();
  auto kim = MakePerson(c.acme.get(), "Kim Park", "kim@acme.example");
  auto f = NewContainer("the document");
  kim->m_tSignatureDate = c.acme->m_tValidTo + 2 * 86400;
  CMemoryLog log;
  EXPECT_FALSE(SignContainer(*f, *kim, 1, &log));
  EXPECT_NE(log.Text().find("Error the private signature has expired; it cannot sign."), std::string::npos)
      << log.Text();
  EXPECT_TRUE(f->m_SignatureList.empty());

  auto old = std::make_unique<CSignatureData>();
  old->m_sName = "Old Timer";
  GiveKeyPair(*old, 64);
  ASSERT_TRUE(signing::Certify(*old, *c.acme, DaysFromNow(-3), nullptr));
  old->m_tSignatureDate = DaysFromNow(-10);
  ASSERT_TRUE(SignContainer(*f, *old, 1, nullptr));
  CMemoryLog later;
  EXPECT_TRUE(ValidateContainer(*f, &later)) << later.Text();
  EXPECT_NE(later.Text().find("Warning the signature date has expired."), std::string::npos);
}

// An edit never writes a file whose signatures it would break: the description cut out, the
// description or the file hash changed in memory, a signed entry lost. Nothing is written, and the
// file as read stays the one in force.
TEST(SignedFile, EditsNeverBreakTheSignatures) {
  Chain& c = TheChain();
  struct Case {
    const char* what;
    std::function<void(CSignatureFile&)> change;  // on the signed file as read
    bool written;
  };
  const std::vector<Case> cases = {
      {"a comment", [](CSignatureFile& f) { f.m_sComments = "Ed>\r\nfine\r\n"; }, true},
      {"a person waited for", [&](CSignatureFile& f) { ASSERT_TRUE(AddWaitingSigner(f, *c.ann, nullptr)); },
       true},
      {"the description cut out",
       [&](CSignatureFile& f) {
         const std::vector<uint8_t> cut = WithoutDescription(f);
         CMemoryInStream in(cut);
         ASSERT_TRUE(f.Load(in, nullptr));
       },
       false},
      {"the title changed", [](CSignatureFile& f) { f.m_sTitle = "Other"; }, false},
      {"the file hash changed", [](CSignatureFile& f) { f.m_pFileHash[0] ^= 1; }, false},
      {"a signed entry dropped", [](CSignatureFile& f) { f.m_SignatureList.pop_back(); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto signedFile = NewContainer("the document");
    ASSERT_TRUE(SignContainer(*signedFile, *c.jo, 1, nullptr));
    const std::vector<uint8_t> bytes = FileBytes(*signedFile);
    CSignatureFile f;
    CMemoryInStream in(bytes);
    ASSERT_TRUE(f.Load(in, nullptr));
    k.change(f);
    CMemoryOutStream out;
    CMemoryLog log;
    EXPECT_EQ(f.Write(out, SWriteSources{}, &log, SSaveOptions{}), k.written) << log.Text();
    if (k.written) continue;
    EXPECT_EQ(f.LastSaveError(), ESaveError::kBreaksSignatures);
    EXPECT_NE(log.Text().find("Error the signed file is not written, since "), std::string::npos)
        << log.Text();
  }
}

}  // namespace
