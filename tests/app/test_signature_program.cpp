// Key generation on the worker and the program copy with a signature built in.
#include <gtest/gtest.h>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/main_controller.h"
#include "crypto/bignum.h"
#include "records/key_generation.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "settings/settings_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"

namespace {

// Sizes are given in words of 32 bits, so 64 words are announced as 2048 bits and 128 as 4096. The
// two sizes use differently worded estimates, and each is compared whole, line ends included.
TEST(KeyGeneration, EstimateLines) {
  EXPECT_EQ(keygen::EstimateLine(64),
            "Generating a ~ 2048 bit RSA/DSA key. \r\nThis process takes around 14.0 seconds to 5 minutes. "
            "Depending on your computer speed.\r\n");
  EXPECT_EQ(
      keygen::EstimateLine(128),
      "Generating a ~ 4096 bit RSA/DSA key. \r\nThis may take approximately 4 minutes and 6 Seconds. \r\n");
}

// Asks for 31 words, which splits into primes of 15 and 16 words. The record rounds up to 32
// words, so the log announces 32 * 32 = 1024 bits although the key itself is shorter.
TEST(KeyGeneration, OddSizeGivesTheNextEvenKeyInTheRecord) {
  std::vector<uint8_t> pool(4992);
  // A fixed pattern in place of random input makes each run start from the same pool: 7, 138, then
  // 269 cut to 13.
  for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<uint8_t>(i * 131 + 7);
  CSignatureData record;
  CMemoryLog log;
  ASSERT_TRUE(keygen::GenerateKeyPairWithLog(&log, &record, 31, pool.data(), pool.size()));
  EXPECT_EQ(record.m_nKeyWords, 32);                                         // half 15, other 16
  // Primes of 480 and 512 bits with their top bits set multiply to at least 2^990, a number of 991
  // bits, and to at most 992 bits.
  EXPECT_GE(CBigNumber::BNBitLength(record.m_pPublicKey.data(), 32), 991u);  // primes of 15 and 16 words
  EXPECT_EQ(record.m_nHalfWords, 16);
  EXPECT_EQ(record.m_nPublicExponent, 65537u);
  EXPECT_TRUE(record.m_bPrivateKeysLoaded);
  // N = P * Q
  std::vector<DIGIT_T> product(32);
  // Both primes are read as 16 words, the shorter one padded, so the product fills exactly the 32
  // words reserved for it.
  CBigNumber::BNMultiply(product.data(), record.m_pP.data(), record.m_pQ.data(), 16);
  EXPECT_EQ(std::vector<DIGIT_T>(record.m_pPublicKey.begin(), record.m_pPublicKey.end()), product);
  const std::string text = log.Text();
  EXPECT_EQ(text.find("----------------------------------\r\nGenerating a ~ 1024 bit RSA/DSA key. "), 0u);
  // Stops after "99" because the size may come out as 991 or 992.
  EXPECT_NE(text.find("Please wait..DSA Key size 99"), std::string::npos);
  EXPECT_NE(text.find(" bits.DSA Key Computation time: "), std::string::npos);
  // Without a record to fill, generation must report failure and not write through the null
  // pointer.
  EXPECT_FALSE(keygen::GenerateKeyPairWithLog(&log, nullptr, 64, pool.data(), pool.size()));
}

// Gives each test a small program file in a temporary folder, and controllers that share one
// settings store and one prompter. Two controllers in a test act as two runs of the program, and
// the prompter's calls pile up across them until a test clears them.
class SignatureProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApp();
    settings = std::make_unique<CSettingsStore>("test_signature_program");
    program = dir.path() + "/quillora";
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(1200, '\0');  // a multiple of 400 bytes
    // The pattern ends in B4 BB C2 C9, which differs from the trailer marker, so the bare file
    // counts as a program without a signature.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    file.write(bytes);
  }
  // The program file is set before the controller is handed out, since the tests go on to load
  // from it or copy it.
  std::unique_ptr<CMainController> Controller(const QString& programFile) {
    auto c = std::make_unique<CMainController>(*settings, prompter);
    c->SetProgramFile(programFile);
    return c;
  }
  QByteArray Read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened yields an empty array, which the callers' size and content
    // checks then catch.
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // WriteOnly cuts an existing file to nothing first, so a path can be reused without remains of
    // longer content. ASSERT_TRUE returns without a value, which is why this helper is void.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Lowest byte first, as the trailer stores its length: 100 becomes 64 00 00 00.
  static QByteArray Le32(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  }

  QTemporaryDir dir;
  QString program;
  CScriptedPrompter prompter;
  std::unique_ptr<CSettingsStore> settings;
};

// Writes a copy through one controller and starts a second one from that copy. The expected layout
// is the program's bytes, the record, a four-byte length and a four-byte marker.
TEST_F(SignatureProgramTest, CopyCarriesTheSignatureAndStartsWithIt) {
  CSignatureData record;
  record.m_sName = "Jo Smith";
  record.m_sTitle = "Engineer";
  record.m_nCertificateID = 0;
  const uint32_t key[4] = {1, 2, 3, 0x80000001};
  record.SetPublicKey(key, 4);
  // Filled so that its absence after loading proves something: the started copy must come up with
  // an empty password hash.
  record.m_pPasswordHASH.assign(64, 0x5A);

  auto maker = Controller(program);
  const QString copy = dir.path() + "/Jo_Smith_QV";
  prompter.saveFiles = {copy};
  ASSERT_TRUE(maker->MakeSignatureExecutable(&record));
  EXPECT_EQ(prompter.calls.back(), "save: Private Quillora Embedded exe|*|||Jo_Smith_QV");
  EXPECT_EQ(record.m_bSavePasswordHash, 0);

  const QByteArray bytes = Read(copy);
  const QByteArray original = Read(program);
  // Must hold before the trailer is indexed: more than 8 extra bytes means there is a record as
  // well as the length and marker.
  ASSERT_GT(bytes.size(), original.size() + 8);
  EXPECT_EQ(bytes.left(original.size()), original);
  EXPECT_EQ(bytes.right(4), QByteArray::fromHex("BEBAADDE"));
  // Reads the low two of the four length bytes, enough for a record below 65536 bytes; a longer
  // one would fail the size check that follows. The casts keep bytes from 0x80 up from turning
  // negative.
  const uint32_t length =
      static_cast<uint8_t>(bytes[bytes.size() - 8]) | (static_cast<uint8_t>(bytes[bytes.size() - 7]) << 8);
  EXPECT_EQ(bytes.size(), original.size() + static_cast<int>(length) + 8);
  // It carries the encrypted private key: its owner's alone.
  EXPECT_EQ(
      QFile::permissions(copy) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_NE(maker->Log().Text().find("Created exe with embedded signature in '" + copy.toStdString() + "'"),
            std::string::npos);

  // The copy starts with the signature active, without a validation line for a demonstration one.
  auto started = Controller(copy);
  ASSERT_TRUE(started->LoadInternalFile());
  ASSERT_TRUE(started->ActiveSignature());
  EXPECT_EQ(started->ActiveSignature()->m_sName, "Jo Smith");
  EXPECT_EQ(started->ActiveSignature()->m_pPublicKey, record.m_pPublicKey);
  EXPECT_TRUE(started->ActiveSignature()->m_pPasswordHASH.empty());
  // Comparing the whole log, and not searching it, is what shows that no validation line was
  // added.
  EXPECT_EQ(started->Log().Text(), "Loading internal signature.. ");

  // A copy does not make another one.
  prompter.calls.clear();
  // The refusal has to come before the file chooser, so the prompter must have recorded no call at
  // all.
  EXPECT_FALSE(started->MakeSignatureExecutable(started->ActiveSignature()));
  EXPECT_TRUE(prompter.calls.empty());
  EXPECT_NE(
      started->Log().Text().find("Cannot make a signed exe file from an signed exe file, please use the "
                                 "original exe file"),
      std::string::npos);
  // Nor does a cancelled chooser write anything.
  prompter.saveFiles = {QString()};
  // The null string in the script is what a cancelled chooser returns. The first controller is
  // used because the one started from the copy would refuse earlier.
  EXPECT_FALSE(maker->MakeSignatureExecutable(&record));
  EXPECT_NE(maker->Log().Text().find("MakeSignatureExecutable Aborted.."), std::string::npos);
}

// Feeds damaged endings to the loader. Each must leave the program without an active signature,
// and only a record that passes the size checks and then fails to read brings up a message.
TEST_F(SignatureProgramTest, BadTrailersStartAnOrdinaryProgram) {
  CSignatureData record;
  record.m_sName = "Jo";
  std::vector<uint8_t> stream;
  ASSERT_TRUE(records::WriteRecord(record, stream, nullptr));
  const QByteArray recordBytes(reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size()));
  const QByteArray base = Read(program);
  const QByteArray marker = QByteArray::fromHex("BEBAADDE");
  struct SCase {
    const char* name;
    QByteArray file;
    std::string log;
    bool message;
  };
  // The base is 1200 bytes. A length of 1208 equals the whole file and leaves no room for the
  // trailer, and a length of 100 in a file of 12 bytes would begin before its start. The truncated
  // record states its halved length correctly, so it passes the size checks and fails only when
  // read.
  const std::vector<SCase> cases = {
      {"no trailer", base, "", false},
      {"zero length", base + Le32(0) + marker,
       "Loading internal signature.. \r\nBad size of signature <= 0, aborting..", false},
      {"length of the file", base + Le32(base.size() + 8) + marker,
       "Loading internal signature.. \r\nBad size of signature (too big), aborting..", false},
      {"length past the start", base.left(4) + Le32(100) + marker,
       "Loading internal signature.. \r\nBad size of signature (too big), aborting..", false},
      {"truncated record",
       base + recordBytes.left(recordBytes.size() / 2) + Le32(recordBytes.size() / 2) + marker,
       "Loading internal signature.. ", true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.path() + "/case";
    Write(path, c.file);
    prompter.calls.clear();
    auto controller = Controller(path);
    EXPECT_FALSE(controller->LoadInternalFile());
    EXPECT_FALSE(controller->ActiveSignature());
    // Only the beginning is compared, so text logged after the expected part does not fail a case.
    EXPECT_EQ(controller->Log().Text().substr(0, c.log.size()), c.log);
    if (c.message) {
      EXPECT_EQ(prompter.calls, std::vector<std::string>{"message: Error Could not load the Signature"});
    } else {
      EXPECT_TRUE(prompter.calls.empty());
    }
  }
}

TEST_F(SignatureProgramTest, KeyGenerationWorkerFillsTheRecordUnderCertification) {
  auto controller = Controller(program);
  // This record receives the generated key, so it has to be in place before the worker starts, as
  // does the random pool.
  controller->SetCertifyingRecord(RecordPtr(new CSignatureData));
  ASSERT_TRUE(controller->AllocateRandomPool(CMainController::kRandomPoolSize));
  for (size_t i = 0; i < controller->RandomPool().size(); ++i)
    controller->RandomPool()[i] = static_cast<uint8_t>(i);
  // The spy must exist before the worker starts, or a quick finish could go unrecorded.
  QSignalSpy finished(controller.get(), &CMainController::WorkerFinished);
  prompter.calls.clear();
  ASSERT_TRUE(controller->StartKeyGenerationWorker());
  EXPECT_TRUE(controller->IsBusy());
  // Runs the event loop while waiting, so a signal coming from the worker's thread can be
  // delivered; gives up after 60 seconds.
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_EQ(controller->CertifyingRecord()->m_nKeyWords, 64);
  EXPECT_TRUE(prompter.calls.empty());  // not the failure's message
  EXPECT_FALSE(controller->IsBusy());   // no flows: the success only ends busy mode
  EXPECT_EQ(
      controller->Log().Text().find("----------------------------------\r\n\r\nGenerating a ~ 2048 bit"), 0u)
      << controller->Log().Text();
}

}  // namespace

namespace {

TEST_F(SignatureProgramTest, LoadersValidateWhatTheyLoad) {
  // Four words of 32 bits make the "128bit RSA key" that the log is expected to name.
  const uint32_t key[4] = {1, 2, 3, 0x80000001};
  CSignatureData certificate;
  certificate.m_bIsCertificate = 1;
  certificate.m_nCertificateID = 5;
  certificate.m_sCertificateName = "ACME Ltd";
  certificate.SetPublicKey(key, 4);
  const QString qvt = dir.path() + "/ACME.QVT";
  ASSERT_TRUE(records::WriteRecordFile(qvt.toStdString(), certificate, nullptr));
  CSignatureData signature;
  // The same number as the certificate above, so the signature refers to that certificate.
  signature.m_nCertificateID = 5;
  signature.m_sName = "Jo Smith";
  signature.SetPublicKey(key, 4);
  const QString sig = dir.path() + "/Jo.SIG";
  ASSERT_TRUE(records::WriteRecordFile(sig.toStdString(), signature, nullptr));

  auto controller = Controller(program);
  // A certificate nobody certified is dropped; a signature that does not validate stays active.
  EXPECT_FALSE(controller->LoadCompanyCertificate(qvt));
  EXPECT_FALSE(controller->CompanyCertificate());
  EXPECT_TRUE(controller->LoadPrivateSignature(sig));
  ASSERT_TRUE(controller->ActiveSignature());
  // The prompter keeps the order of the calls: the certificate's message comes from the first load
  // and the signature's from the second.
  EXPECT_EQ(prompter.calls, (std::vector<std::string>{"message: Certificate invalid",
                                                      "message: Error The signature is not valid"}));
  const std::string log = controller->Log().Text();
  EXPECT_NE(log.find("Validating Certificate 'ACME Ltd' Serialnumber 5:"), std::string::npos);
  EXPECT_NE(log.find("Certificate invalid"), std::string::npos);
  EXPECT_NE(log.find("Validating Signature 'Jo Smith', 128bit RSA key."), std::string::npos);

  // A missing file: the file messages, and the active signature stays.
  prompter.calls.clear();
  EXPECT_FALSE(controller->LoadPrivateSignature(dir.path() + "/gone.SIG"));
  // An ASSERT because the next line indexes the list. Two messages are expected, and only the
  // first one's text is checked.
  ASSERT_EQ(prompter.calls.size(), 2u);
  EXPECT_EQ(prompter.calls[0], "message: File Not found");
  EXPECT_TRUE(controller->ActiveSignature());
  // No title was set on the signature, so "Dummy Title" is what the status line shows for a record
  // without one of its own.
  EXPECT_EQ(controller->StatusText().toStdString(),
            "Active signature : Jo Smith, Dummy Title.\r\n\r\nDrag a file (*.*) or file signature (*.SF) to "
            "this dialog "
            "to open it.");
}

}  // namespace
