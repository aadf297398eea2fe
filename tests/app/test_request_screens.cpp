/*
 * Drives the certificate and signature request screens the way a user would, and checks the texts
 * shown, the prompts raised and the record files written. The dialogs ask through a scripted
 * prompter: a test fills its queues of files, answers, passwords and link results before the
 * command that uses them, then compares the recorded calls in order. A fixed clock makes the
 * default file names end in 240131. Written files are read back from the fixture's work folder,
 * and remembered folders are checked in the shared settings. The last test covers the text helpers
 * without a screen.
 */
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/request_screens.h"
#include "flow_fixture.h"
#include "installation/installation.h"
#include "ui/picture_box.h"
#include "ui/request_dialogs.h"

namespace {

using Strings = std::vector<std::string>;

// Finds a descendant by type and object name. GoogleTest's ASSERT macros need a function returning
// void, so a missing widget is reported with EXPECT_NE and the null pointer goes back to the
// caller.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Searches the whole widget tree below parent, not just direct children, and needs an exact match:
// the trailing space in a text such as "Name: " counts.
bool HasLabel(QWidget* parent, const QString& text) {
  for (QLabel* label : parent->findChildren<QLabel*>())
    if (ShownText(label) == text) return true;
  return false;
}

class RequestScreens : public FlowFixture {};

TEST_F(RequestScreens, CertificateScreenShowsItsTextsAndAnEmptyRecord) {
  CSignatureData record;
  CCertificateRequestDialog dialog(m_prompter, *m_pSettings, nullptr, &record, nullptr, Clock);
  EXPECT_EQ(dialog.Banner()->Heading(), "Apply for Certificate");
  EXPECT_EQ(dialog.Banner()->Text(), "Create your unsigned certificate here, and send it to '" +
                                         QString::fromStdString(installation::SubmissionMailbox()) + "'");
  EXPECT_EQ(Child<QPushButton>(&dialog, "load")->toolTip(),
            "Click here to load an old unsigned certificate.");
  EXPECT_EQ(Child<QPushButton>(&dialog, "addPicture")->toolTip(),
            "Add your company icon.\n (Preferred size 312x80 pixels)");
  EXPECT_EQ(Child<QPushButton>(&dialog, "pastePicture")->toolTip(),
            "Paste your company icon.\n (Preferred size 312x80 pixels)");
  for (const char* label : {"Company Name: ", "Company Address", "Company Information:",
                            "Signature issuer responsible or Company signature maintainer:",
                            "Signature issuer Contact information:"})
    EXPECT_TRUE(HasLabel(&dialog, label)) << label;
  EXPECT_EQ(dialog.PictureBox()->size(), QSize(312, 80));
  EXPECT_TRUE(dialog.PictureBox()->IsEmpty());
  EXPECT_EQ(Child<QLineEdit>(&dialog, "companyName")->text(), "");
  // Merely opening the screen must not ask or announce anything.
  EXPECT_TRUE(m_prompter.calls.empty());
}

// The whole "Apply for certificate" OK: logo, default name, password, file, message, mailto link.
TEST_F(RequestScreens, CertificateRequestOkWritesTheFileAndHandsOverTheLink) {
  const QString logo = Work("logo.bmp");
  // Exactly twice the box in both directions: the ratio fits, but the size differs, so the size
  // question still appears and is answered Yes below.
  ASSERT_TRUE(TestPicture(624, 160).save(logo, "BMP"));
  const QString target = Work("ACME_Ltd_240131.UCI");
  m_prompter.openFiles = {logo};
  m_prompter.questions = {true};
  m_prompter.saveFiles = {target};
  // The first member says whether the password dialog was accepted, the second is the password
  // typed.
  m_prompter.passwords = {{true, "secret", {}}};
  m_prompter.urls = {true};

  CSignatureData record;
  CCertificateRequestDialog dialog(m_prompter, *m_pSettings, nullptr, &record, nullptr, Clock);
  dialog.AddPictureCommand();
  // The box keeps the picture at its original size and only draws it into 312x80; the scaled copy
  // goes into the record, as the read-back at the end shows.
  EXPECT_EQ(dialog.PictureBox()->Picture().size(), QSize(624, 160));
  EXPECT_EQ(dialog.PictureBox()->PictureRect(), QRect(0, 0, 312, 80));
  Child<QLineEdit>(&dialog, "companyName")->setText("ACME Ltd");
  Child<QPlainTextEdit>(&dialog, "companyAddress")->setPlainText("1 Road\nTown");
  Child<QPlainTextEdit>(&dialog, "companyInformation")->setPlainText("Widgets");
  Child<QLineEdit>(&dialog, "responsible")->setText("Jo Smith");
  Child<QPlainTextEdit>(&dialog, "issuerContact")->setPlainText("jo@acme.example");
  // Stands for the OK button and runs the whole chain before it returns, so each queue must
  // already be filled.
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  const std::string mailbox = installation::SubmissionMailbox();
  // The order matters: the file is chosen before the password is asked for, and the message about
  // sending the file comes before the mail link is opened.
  const Strings expected = {
      "open: Bmp|*.bmp|Jpg|*.jpg|Gif|*.gif|Ico|*.ico|Wbmp|*.wbmp|Wmf|*.wmf|other|*.*|||*.jpg",
      "question:  The size of this picture is 624x160 pixels. The recommended size is 312 x 80.\r\nPlease "
      "use "
      "appropriate picture editor to modify it.\r\n\r\nDo you still want to use this image (it will be "
      "resized)?",
      "save: Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*|||ACME_Ltd_240131.UCI",
      "password: 1||",
      "message: Please send this file to " + mailbox +
          " to obtain a valid ceritifcate.\r\nIf you make donations, do not forget to put your references in "
          "the "
          "email.\r\nVisit " +
          installation::WebAddress() + " for more information.",
      "url: mailto:" + mailbox + "?subject=Certificate%20Submission&body=",
  };
  // Comparing the complete list also catches an extra prompt, while ScriptUsed catches an answer
  // that was never asked for.
  EXPECT_EQ(m_prompter.calls, expected);
  EXPECT_TRUE(m_prompter.ScriptUsed());
  // The folder of the chosen file is remembered, so that the next chooser can start there.
  EXPECT_EQ(m_pSettings->GetFolder("sUCIPath"), m_work.path());

  auto read = ReadBack(target, true);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->m_bIsCertificate, 1);
  EXPECT_EQ(read->m_sCertificateName, "ACME Ltd");
  EXPECT_EQ(read->m_sCompanyAddress, "1 Road\nTown");
  EXPECT_EQ(read->m_sContact, "Widgets");
  EXPECT_EQ(read->m_sResponsible, "Jo Smith");
  EXPECT_EQ(read->m_sIssuerContact, "jo@acme.example");
  // The record holds a 64-byte hash; only its length is checked here.
  EXPECT_EQ(read->m_pPasswordHASH.size(), 64u);
  EXPECT_EQ(picture::DecodeJpeg(read->m_pPicture).size(), QSize(312, 80));
}

TEST_F(RequestScreens, CertificateRequestRefusalsAndCancelledSave) {
  CSignatureData record;
  {
    CCertificateRequestDialog dialog(m_prompter, *m_pSettings, nullptr, &record, nullptr, Clock);
    // One character over the limit of 512. The refusal comes before the file chooser, so the
    // expected list has a message but no save entry for it.
    Child<QLineEdit>(&dialog, "companyName")->setText(QString(513, 'x'));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    Child<QLineEdit>(&dialog, "companyName")->setText("ACME");
    // 1025 is one over the limit for this field; the 1024 characters set further down are
    // accepted, which pins the limit from both sides.
    Child<QPlainTextEdit>(&dialog, "issuerContact")->setPlainText(QString(1025, 'y'));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    Child<QPlainTextEdit>(&dialog, "issuerContact")->setPlainText(QString::fromUtf8("Ωmega"));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // A cancelled save chooser still closes the screen, and nothing is written.
    Child<QPlainTextEdit>(&dialog, "issuerContact")->setPlainText(QString(1024, 'y'));
    // A null path stands for a cancelled chooser. No password, message or link prompt may follow,
    // and the expected list ends with the save entry. The signature screen behaves differently:
    // there a cancelled chooser keeps the screen open.
    m_prompter.saveFiles = {QString()};
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  const Strings expected = {
      "message: Please enter no more than 512 characters.",
      "message: Please enter no more than 1024 characters.",
      "message: The character '\xCE\xA9' cannot be stored in this file. Please use another one.",
      "save: Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*|||ACME_240131.UCI",
  };
  EXPECT_EQ(m_prompter.calls, expected);
  // The folder must hold no file at all, so a leftover partial or temporary file would fail here
  // too.
  EXPECT_TRUE(QDir(m_work.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(RequestScreens, CertificateLoadAsksBeforeANewPasswordAndReportsBadFiles) {
  // An older request with a password hash.
  const QString old = Work("old.UCI");
  {
    // A prompter of its own keeps these calls out of m_prompter, whose list is compared from its
    // beginning further down.
    CScriptedPrompter first;
    first.saveFiles = {old};
    first.passwords = {{true, "first", {}}};
    first.urls = {false};
    CSignatureData record;
    CCertificateRequestDialog dialog(first, *m_pSettings, nullptr, &record, nullptr, Clock);
    Child<QLineEdit>(&dialog, "companyName")->setText("Old Co");
    dialog.accept();
    ASSERT_TRUE(first.ScriptUsed());
    // A link that cannot be opened gets the failure message after the send message.
    ASSERT_EQ(first.calls.size(), 5u);
    EXPECT_EQ(first.calls[4],
              "message: " + request_texts::OpenFailedText(
                                "mailto:" + QString::fromStdString(installation::SubmissionMailbox()) +
                                "?subject=Certificate%20Submission&body=")
                                .toStdString());
  }
  // Read now, because the same file is overwritten later and its hash must then be compared with
  // this one.
  auto original = ReadBack(old, true);
  ASSERT_TRUE(original);

  const QString garbage = Work("garbage.UCI");
  QFile bad(garbage);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The length is given explicitly because the data begins with a zero byte; without it, write
  // would stop there and leave an empty file.
  bad.write("\x00\x01\x02", 3);
  bad.close();

  CSignatureData record;
  CCertificateRequestDialog dialog(m_prompter, *m_pSettings, nullptr, &record, nullptr, Clock);
  // Each LoadCommand takes the next entry: first the missing file, then the garbage, then the
  // valid request. The first failure leaves the company name empty, and neither failure prevents
  // the later load.
  m_prompter.openFiles = {Work("missing.UCI"), garbage, old};
  dialog.LoadCommand();
  EXPECT_EQ(Child<QLineEdit>(&dialog, "companyName")->text(), "");
  dialog.LoadCommand();
  dialog.LoadCommand();
  EXPECT_EQ(Child<QLineEdit>(&dialog, "companyName")->text(), "Old Co");

  m_prompter.saveFiles = {old};
  // The question appears because the loaded record already carries a hash. After No, no password
  // dialog may open, so none is queued.
  m_prompter.questions = {false};  // keep the old password
  m_prompter.urls = {true};
  dialog.accept();
  // The choosers start in the work folder because the first dialog saved there through the same
  // settings. The missing file gives two messages, the garbage file one.
  const Strings expected = {
      "open: Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*||" + m_work.path().toStdString(),
      "message: File Not found",
      "message: No such file or directory",
      "open: Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*||" + m_work.path().toStdString(),
      "message: Error could not load the Signature",
      "open: Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*||" + m_work.path().toStdString(),
      "save: Unsigned Certificate Info (*.UCI)|*.UCI|other|*.*||" + m_work.path().toStdString() +
          "|Old_Co_240131.UCI",
      "question: Do you want to set a new password?",
  };
  // Guards the range below, which would otherwise run past the end of a shorter list. Only the
  // prompts up to the password question are compared; what follows is left out.
  ASSERT_GE(m_prompter.calls.size(), expected.size());
  EXPECT_EQ(Strings(m_prompter.calls.begin(), m_prompter.calls.begin() + expected.size()), expected);
  auto again = ReadBack(old, true);
  ASSERT_TRUE(again);
  // The bytes must equal those of the first save, which shows that answering No carries the old
  // hash into the new file.
  EXPECT_EQ(std::vector<uint8_t>(again->m_pPasswordHASH.begin(), again->m_pPasswordHASH.end()),
            std::vector<uint8_t>(original->m_pPasswordHASH.begin(), original->m_pPasswordHASH.end()));
}

TEST_F(RequestScreens, SignatureScreenSettingsTextsAndChecks) {
  SSignatureRequestSettings settings;
  // With this flag, OK runs the field checks and the file chooser, and the separate save button is
  // hidden. The dialog reports back through bSaved in the same struct, so settings must outlive
  // it.
  settings.bSaveOnOk = true;
  CSignatureData record;
  CSignatureRequestDialog dialog(m_prompter, *m_pSettings, nullptr, settings, &record, nullptr, Clock);
  EXPECT_EQ(dialog.Banner()->Heading(), "Create uncertified signature");
  EXPECT_EQ(dialog.Banner()->Text(),
            "This file is later used to create a valid private signature, by your\ncertificate responsible.");
  EXPECT_EQ(Child<QPushButton>(&dialog, "load")->toolTip(),
            "Click here to load an old uncertified signature.");
  EXPECT_EQ(Child<QPushButton>(&dialog, "save")->toolTip(),
            "Click here to save an old uncertified signature.");
  EXPECT_EQ(Child<QPushButton>(&dialog, "addPicture")->toolTip(),
            "Add a signature picture (recommended).\n (Preferred size 162x54 pixels)");
  EXPECT_EQ(Child<QPushButton>(&dialog, "pastePicture")->toolTip(),
            "Paste signature picture (recommended).\n (Preferred size 162x54 pixels)");
  EXPECT_TRUE(Child<QPushButton>(&dialog, "save")->isHidden());
  for (const char* label : {"Name: ", "Title: ", "Email Address", "Contact information:"})
    EXPECT_TRUE(HasLabel(&dialog, label)) << label;
  EXPECT_EQ(dialog.PictureBox()->size(), QSize(162, 54));
  // A new record shows its defaults.
  EXPECT_EQ(Child<QLineEdit>(&dialog, "name")->text(), "Dummy Name");

  // The checks, in their order; the e-mail comes first even when the name is empty too.
  struct Case {
    const char *name, *email, *contact, *message;
  } cases[] = {
      {"", "", "", "Your email address is empty, please enter it."},
      {"", "jo@x.example", "", "Your name field is empty, please enter it."},
      {"Jo Smith", "jo@x.example", "", "Your contact info is empty, please enter it."},
  };
  for (const Case& c : cases) {
    // Cleared in each round, so that the comparison at the end proves exactly one message: the
    // checks stop at the first one that fails. With all fields empty, only the e-mail is reported.
    // The title is empty in each row and is never complained about.
    m_prompter.calls.clear();
    Child<QLineEdit>(&dialog, "name")->setText(c.name);
    Child<QLineEdit>(&dialog, "title")->setText("");
    Child<QLineEdit>(&dialog, "email")->setText(c.email);
    Child<QPlainTextEdit>(&dialog, "contact")->setPlainText(c.contact);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(m_prompter.calls, Strings{std::string("message: ") + c.message});
  }
  EXPECT_FALSE(settings.bSaved);

  // Only the title empty: saved under the default name, the screen closes.
  m_prompter.calls.clear();
  // The name and e-mail of the last row are still on the screen, so the contact was the only thing
  // missing.
  Child<QPlainTextEdit>(&dialog, "contact")->setPlainText("phone 123");
  m_prompter.saveFiles = {QString()};  // first a cancelled chooser: the screen stays open
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  const QString target = Work("Jo_Smith_240131.USI");
  m_prompter.saveFiles = {target};
  // Cancelling the password does not cancel the save: the file is written, and its hash reads back
  // empty.
  m_prompter.passwords = {{false, {}, {}}};  // cancelled password dialog: written without one
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(settings.bSaved);
  // Two save entries, one for the cancelled chooser and one for the real save. Unlike the
  // certificate screen, no message or mail link follows.
  const Strings expected = {
      "save: Uncertified Signature Information (*.USI)|*.USI|||Jo_Smith_240131.USI",
      "save: Uncertified Signature Information (*.USI)|*.USI|||Jo_Smith_240131.USI",
      "password: 1||",
  };
  EXPECT_EQ(m_prompter.calls, expected);
  auto read = ReadBack(target, false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->m_sName, "Jo Smith");
  EXPECT_EQ(read->m_sTitle, "");
  EXPECT_EQ(read->m_sEmail, "jo@x.example");
  EXPECT_EQ(read->m_sContact, "phone 123");
  EXPECT_EQ(read->m_bIsCertificate, 0);
  EXPECT_TRUE(read->m_pPasswordHASH.empty());
}

TEST_F(RequestScreens, SignatureSaveFailureKeepsTheScreenOpenAndTheOldFile) {
  SSignatureRequestSettings settings;
  settings.bSaveOnOk = true;
  CSignatureData record;
  CSignatureRequestDialog dialog(m_prompter, *m_pSettings, nullptr, settings, &record, nullptr, Clock);
  // The name needs no entry here, because the default of a new record already passes the check for
  // an empty name.
  Child<QLineEdit>(&dialog, "email")->setText("jo@x.example");
  Child<QPlainTextEdit>(&dialog, "contact")->setPlainText("c");
  // The parent folders do not exist, so the file cannot be created. The password is still queued,
  // because it is asked for before the write fails.
  m_prompter.saveFiles = {Work("no/such/folder/x.USI")};
  m_prompter.passwords = {{true, "pw", {}}};
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // A caller reading this flag must not take the failed attempt for a saved file.
  EXPECT_FALSE(settings.bSaved);
  EXPECT_EQ(m_prompter.calls.back(), "message: Error could not save signature");
}

TEST_F(RequestScreens, ReviewScreenLoadsAtStartAndPastesPictures) {
  // A request on disk to review.
  const QString usi = Work("Jo_Smith_240131.USI");
  {
    CSignatureData request;
    request.m_sName = "Jo Smith";
    request.m_sEmail = "jo@x.example";
    request.m_sContact = "c";
    // Written without going through a screen; encodeName turns the QString into the bytes the file
    // system uses for the path.
    ASSERT_TRUE(records::WriteRecordFile(QFile::encodeName(usi).toStdString(), request, nullptr));
  }
  SSignatureRequestSettings settings;
  settings.sCaption = "Review uncertified signature for certification.";
  settings.bLoadAtStart = true;
  CSignatureData record;
  CSignatureRequestDialog dialog(m_prompter, *m_pSettings, nullptr, settings, &record, nullptr, Clock);
  EXPECT_FALSE(Child<QPushButton>(&dialog, "save")->isHidden());
  // Queued after the dialog is built and still in time, because the constructor only schedules the
  // load. Without processEvents the chooser would never be called.
  m_prompter.openFiles = {usi};
  QCoreApplication::processEvents();  // the load runs once the screen's event loop starts
  EXPECT_EQ(m_prompter.calls, Strings{"open: Uncertified Signature Information (*.USI)|*.USI|other|*.*||"});
  EXPECT_EQ(Child<QLineEdit>(&dialog, "name")->text(), "Jo Smith");
  // The load fills both the widgets and the caller's record, not just the screen.
  EXPECT_EQ(record.m_sName, "Jo Smith");
  EXPECT_EQ(m_pSettings->GetFolder("sUSIPath"), m_work.path());

  // Paste: a picture of the box's size goes in without a question; no picture, nothing happens.
  QGuiApplication::clipboard()->setText("text only");
  dialog.PastePictureCommand();
  EXPECT_TRUE(record.m_pPicture.empty());
  // The size equals the box exactly, so no question is raised; none is queued, and the JPEG goes
  // straight into the record.
  QGuiApplication::clipboard()->setImage(TestPicture(162, 54));
  dialog.PastePictureCommand();
  EXPECT_EQ(picture::DecodeJpeg(record.m_pPicture).size(), QSize(162, 54));
  // A smaller picture answered No: the box shows it, the record keeps the old one.
  const std::vector<uint8_t> before = record.m_pPicture;
  QGuiApplication::clipboard()->setImage(TestPicture(50, 20));
  m_prompter.questions = {false};
  dialog.PastePictureCommand();
  EXPECT_EQ(dialog.PictureBox()->Picture().size(), QSize(50, 20));
  EXPECT_EQ(record.m_pPicture, before);
  // A file that does not load leaves the box empty; an unknown extension is announced first.
  const QString odd = Work("picture.txt");
  QFile file(odd);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();
  // An unsuitable extension is only announced and does not stop the attempt; it is the content
  // that fails to load. The box is emptied, yet the record keeps its last accepted picture, so the
  // two may differ from here on.
  m_prompter.openFiles = {odd};
  dialog.AddPictureCommand();
  EXPECT_TRUE(dialog.PictureBox()->IsEmpty());
  EXPECT_EQ(record.m_pPicture, before);
  EXPECT_EQ(m_prompter.calls.back(),
            "message:  The choosen format is not supported, please use JPG, BMP, GIF, or ICO.");
  // Without save on OK the screen closes at once.
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // All queued files and answers were used up, so closing did not skip a prompt that the test had
  // prepared.
  EXPECT_TRUE(m_prompter.ScriptUsed());
}

TEST(RequestTexts, DefaultNamesAndLinkEscaping) {
  // This test does not use the fixture, so it has to make sure of the application object itself.
  EnsureQApp();
  // The first %s takes the name, the second the date as two digits each for year, month and day.
  // Spaces and slashes in the name become underscores, while a %s inside it stays plain text: "A/B
  // %s" gives A_B_%s_240131.
  EXPECT_EQ(request_texts::DefaultFileName("%s_%s.UCI", "ACME Ltd", Jan31()), "ACME_Ltd_240131.UCI");
  EXPECT_EQ(request_texts::DefaultFileName("Private_%s_%s.SIG", "Jo Smith", Jan31()),
            "Private_Jo_Smith_240131.SIG");
  EXPECT_EQ(request_texts::DefaultFileName("Public_%s_%s.PSI", "Jo Smith", Jan31()),
            "Public_Jo_Smith_240131.PSI");
  // A separator in a name cannot point the default name into another folder.
  EXPECT_EQ(request_texts::DefaultFileName("%s_%s.USI", "A/B %s", Jan31()), "A_B_%s_240131.USI");
  EXPECT_EQ(request_texts::EscapeMailto("Certificate Submission"), "Certificate%20Submission");
  // & and = separate the fields of a mailto link, and a line break could start a new mail header,
  // so these are escaped; the apostrophe and the bracket stay as they are.
  EXPECT_EQ(request_texts::EscapeMailto("a~{b}-._'(&=\r\n"), "a%7E%7Bb%7D-._'(%26%3D%0D%0A");
  // One byte per character, as in Windows-1252: é is E9 and € is 80. UTF-8 would give %C3%A9 and
  // %E2%82%AC instead.
  EXPECT_EQ(request_texts::EscapeMailto(QString::fromUtf8("é€")), "%E9%80");
}

}  // namespace
