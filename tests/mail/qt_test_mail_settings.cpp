// The notification settings in the settings store and the settings screen, with a real SMTP
// server for "Test Connection".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "mail/email_settings.h"
#include "settings/settings_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/smtp_server.h"
#include "ui/mail_settings_dialog.h"

namespace {

// Each test gets its own fixture object and so its own empty configuration directory: what one
// test stores cannot reach the next. Within a test the settings screen, CEmailSettings and
// ConfigText() meet in one settings file, found by the shared store name "quillora-mail-test"; a
// store opened under another name would not see the values.
class MailSettings : public ::testing::Test {
 protected:
  // The directory has to be in the environment before a test opens its store. A failed ASSERT here
  // makes GoogleTest skip the test body.
  void SetUp() override {
    EnsureQApp();
    ASSERT_TRUE(m_Config.isValid());
    qputenv("XDG_CONFIG_HOME", m_Config.path().toUtf8());
  }
  // Reads the settings file as raw text, to check what is on disk. The callers end the scope of
  // the store they wrote with before they call this. Latin-1 turns each byte into one character,
  // so no byte is lost before the search.
  QString ConfigText() {
    CSettingsStore store("quillora-mail-test");
    QFile f(store.FilePath());
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(f.readAll());
  }
  // Finds a widget at any depth by object name and type, so these names are a contract between the
  // dialog and the tests. A missing widget is reported by name and gives null.
  template <typename T>
  static T* Child(QWidget& w, const char* name) {
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  QTemporaryDir m_Config;
};

TEST_F(MailSettings, StoresThePasswordOnlyInItsEnvelope) {
  {
    CSettingsStore store("quillora-mail-test");
    CEmailSettings s;
    s.m_iRadioSettings = kEmailModeSmtpOnly;
    s.m_sSMTPAddress = "mail.example.com:2525";
    s.m_sFromEmail = "ann@example.com";
    // \xe9 is one Latin-1 byte; it must come back as that same byte and not as the two bytes of
    // UTF-8.
    s.m_sFromName = "Ann S\xe9verin";
    s.m_sEmailTo = "bob@example.com";
    s.m_sSMTPUserName = "ann";
    s.m_sCustomHello = "desk.example.com";
    s.m_sSMTPPassword = "Pl41n-Password";
    ASSERT_TRUE(s.SaveEmailSettings(store));
  }
  QString ini = ConfigText();
  EXPECT_TRUE(ini.contains("[EMAIL]"));
  EXPECT_FALSE(ini.contains("Pl41n-Password"));
  EXPECT_FALSE(ini.contains("UGw0MW4tUGFzc3dvcmQ"));  // nor its base64
  {
    CSettingsStore store("quillora-mail-test");
    // The stored length is that of the envelope, not of the password: 14 characters went in and 32
    // bytes came out.
    EXPECT_EQ(store.GetInt("EMAIL", "nSizeEncrypted"), 32);
    EXPECT_EQ(store.GetBinary("EMAIL", "m_sSMTPPasswordOne").size(), 32);
    CEmailSettings loaded;
    loaded.LoadEmailSettings(store);
    EXPECT_EQ(loaded.m_iRadioSettings, kEmailModeSmtpOnly);
    EXPECT_EQ(loaded.m_sSMTPAddress, "mail.example.com:2525");
    EXPECT_EQ(loaded.m_sFromName, "Ann S\xe9verin");
    EXPECT_EQ(loaded.m_sSMTPUserName, "ann");
    EXPECT_EQ(loaded.m_sCustomHello, "desk.example.com");
    EXPECT_EQ(loaded.m_sSMTPPassword, "Pl41n-Password");
    EXPECT_EQ(loaded.m_sSMTPPasswordRepeat, "Pl41n-Password");

    // A damaged envelope fails its check value and reads as no password.
    QByteArray envelope = store.GetBinary("EMAIL", "m_sSMTPPasswordOne");
    // Flips one bit and keeps the size at 32, so the stored length still fits and the damage lies
    // in the content alone.
    envelope[5] = static_cast<char>(envelope[5] ^ 0x40);
    store.SetBinary("EMAIL", "m_sSMTPPasswordOne", envelope);
    CEmailSettings damaged;
    damaged.LoadEmailSettings(store);
    EXPECT_EQ(damaged.m_sSMTPPassword, "");
    EXPECT_EQ(damaged.m_sSMTPUserName, "ann");

    // Saving an empty password sets the length to 0; the old envelope stays but is not used.
    loaded.m_sSMTPPassword.clear();
    loaded.SaveEmailSettings(store);
    // The default of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(store.GetInt("EMAIL", "nSizeEncrypted", -1), 0);
    EXPECT_FALSE(store.GetBinary("EMAIL", "m_sSMTPPasswordOne").isEmpty());
    CEmailSettings empty;
    empty.LoadEmailSettings(store);
    EXPECT_EQ(empty.m_sSMTPPassword, "");
    EXPECT_EQ(empty.m_sSMTPPasswordRepeat, "");
  }
}

TEST_F(MailSettings, CertificateFileAndPlainAuthChoiceWithOlderFiles) {
  {
    // A file from before the two fields: they read as no file and not allowed.
    CSettingsStore store("quillora-mail-test");
    // Written key by key instead of through SaveEmailSettings(), so that the two newer keys are
    // absent, as in an older file.
    store.SetInt("EMAIL", "m_iRadioSettings", kEmailModeSmtpFirst);
    store.SetString("EMAIL", "m_sSMTPAddress", "mail.example.com");
    store.SetInt("EMAIL", "nSizeEncrypted", 0);
    store.Sync();
    CEmailSettings old;
    old.LoadEmailSettings(store);
    EXPECT_EQ(old.m_iRadioSettings, kEmailModeSmtpFirst);
    EXPECT_EQ(old.m_sSMTPAddress, "mail.example.com");
    EXPECT_EQ(old.m_sSMTPCaFile, "");
    EXPECT_FALSE(old.m_bAllowPlainAuth);
    old.m_sSMTPCaFile = "/etc/company/mail-ca.pem";
    old.m_bAllowPlainAuth = true;
    old.SaveEmailSettings(store);
  }
  QString ini = ConfigText();
  // Key names and the form of the value, 1 for true, are checked in the file text: a renamed key
  // could pass a save and load here but would lose the setting in existing files.
  EXPECT_TRUE(ini.contains("m_sSMTPCaFile=/etc/company/mail-ca.pem")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("m_bAllowPlainAuth=1")) << ini.toStdString();
  CSettingsStore store("quillora-mail-test");
  CEmailSettings loaded;
  loaded.LoadEmailSettings(store);
  EXPECT_EQ(loaded.m_sSMTPCaFile, "/etc/company/mail-ca.pem");
  EXPECT_TRUE(loaded.m_bAllowPlainAuth);

  // On the screen: the warning shows only while sending without encryption is allowed.
  CMailSettingsDialog dialog(store);
  // isVisible() is true for a widget just when its window and all its parents are shown too, so
  // the note could not pass its check before this call.
  dialog.show();
  auto* allow = Child<QCheckBox>(dialog, "allowPlainAuth");
  EXPECT_EQ(allow->text(), "Allow sending the password without encryption");
  EXPECT_TRUE(allow->isChecked());
  EXPECT_EQ(Child<QLineEdit>(dialog, "caFile")->text(), "/etc/company/mail-ca.pem");
  auto* note = Child<QLabel>(dialog, "plainNote");
  EXPECT_TRUE(note->isVisible());
  allow->setChecked(false);
  EXPECT_FALSE(note->isVisible());
}

// Walks one dialog through the modes and then through three attempts at OK, each building on the
// values left by the one before. The scripted prompter records messages as text in place of boxes
// that would wait for a user.
TEST_F(MailSettings, ScreenTextsModesAndValidation) {
  CSettingsStore store("quillora-mail-test");
  CScriptedPrompter prompter;
  CMailSettingsDialog dialog(store, &prompter);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  // The texts are compared character by character, with their double and trailing blanks, line
  // break and spelling, so a change of wording in the dialog has to be made here too.
  EXPECT_EQ(Child<QLabel>(dialog, "bannerHeading")->text(), "Configure Email");
  EXPECT_EQ(Child<QLabel>(dialog, "bannerText")->text(),
            "Please configure your email settings. This email settings are used to auto notify other \r\n"
            "pepole about the signature status by email.");
  EXPECT_EQ(Child<QRadioButton>(dialog, "mode0")->text(), "Do not notify by Email. ");
  EXPECT_EQ(Child<QRadioButton>(dialog, "mode1")->text(),
            "Notify by Email, Using Installed Email Client. (requires that the user click send and have a "
            "working  email software installed.");
  EXPECT_EQ(Child<QRadioButton>(dialog, "mode2")->text(),
            "Notify by Email, Try SMTP first , second Email client. ");
  EXPECT_EQ(Child<QRadioButton>(dialog, "mode3")->text(), "Notify by Email, use only SMTP.");
  auto* test = Child<QPushButton>(dialog, "testConnection");
  EXPECT_EQ(test->text(), "Test Connection");
  EXPECT_EQ(test->toolTip(), "Click Here to test if you can send and login to the SMTP.");
  QStringList labels;
  for (auto* label : dialog.findChildren<QLabel*>()) labels << ShownText(label);
  for (const char* text : {"SMTP Server Address:", "SMTP User name (optional):", "SMTP Password (optional):",
                           "SMTP Password Repeat:", "SMTP From (Email):", "SMTP From (Name):",
                           "Email to (for testing):", "Custom Hello Name (optional):"})
    EXPECT_TRUE(labels.contains(text)) << text;

  // Mode 0 (the default): the SMTP group is hidden and its fields are off; the window is smaller.
  auto* group = Child<QGroupBox>(dialog, "smtpGroup");
  auto* server = Child<QLineEdit>(dialog, "serverAddress");
  EXPECT_TRUE(Child<QRadioButton>(dialog, "mode0")->isChecked());
  EXPECT_FALSE(group->isVisible());
  EXPECT_FALSE(server->isEnabled());
  EXPECT_TRUE(server->isReadOnly());
  EXPECT_FALSE(test->isEnabled());
  // Taken in mode 0 as the reference: mode 3 must be higher and mode 1 must return to exactly this
  // height. No pixel count is fixed, since it depends on font and style.
  int small = dialog.height();
  Child<QRadioButton>(dialog, "mode3")->click();
  EXPECT_TRUE(group->isVisible());
  EXPECT_TRUE(server->isEnabled());
  EXPECT_FALSE(server->isReadOnly());
  EXPECT_TRUE(test->isEnabled());
  EXPECT_GT(dialog.height(), small);
  Child<QRadioButton>(dialog, "mode1")->click();
  EXPECT_FALSE(group->isVisible());
  EXPECT_EQ(dialog.height(), small);
  EXPECT_EQ(Child<QLineEdit>(dialog, "customHello")->maxLength(), 64);

  // OK in an SMTP mode refuses an empty server address and unequal passwords.
  Child<QRadioButton>(dialog, "mode2")->click();
  // Both passwords are still empty here, so the address is the one thing to refuse; a refused
  // accept() leaves the window open.
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  server->setText("mail.example.com");
  Child<QLineEdit>(dialog, "password")->setText("one");
  Child<QLineEdit>(dialog, "passwordRepeat")->setText("two");
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  // One message per refused attempt: the first stops at the address, the second has an address and
  // stops at "one" against "two".
  EXPECT_EQ(prompter.calls, (std::vector<std::string>{"message: You have not provided an SMTP address.",
                                                      "message: Passwords are not equal."}));
  // An empty password is accepted whatever the repetition holds.
  Child<QLineEdit>(dialog, "password")->setText("");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(store.GetInt("EMAIL", "m_iRadioSettings"), 2);
  EXPECT_EQ(store.GetString("EMAIL", "m_sSMTPAddress"), "mail.example.com");
}

TEST_F(MailSettings, ModeOneWithoutServerIsAcceptedAndCancelDiscards) {
  CSettingsStore store("quillora-mail-test");
  CScriptedPrompter prompter;
  {
    CMailSettingsDialog dialog(store, &prompter);
    dialog.show();
    Child<QRadioButton>(dialog, "mode1")->click();
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_EQ(store.GetInt("EMAIL", "m_iRadioSettings"), 1);
  {
    CMailSettingsDialog dialog(store, &prompter);
    dialog.show();
    EXPECT_TRUE(Child<QRadioButton>(dialog, "mode1")->isChecked());
    Child<QRadioButton>(dialog, "mode3")->click();
    dialog.reject();
  }
  EXPECT_EQ(store.GetInt("EMAIL", "m_iRadioSettings"), 1);
  // Both dialogs share the prompter, so this covers the missing address as well as the cancel.
  EXPECT_TRUE(prompter.calls.empty());
}

TEST_F(MailSettings, TestConnectionSendsWithTheValuesOnTheScreen) {
  mailtest::CTestSmtpServer server;
  ASSERT_TRUE(server.Start(mailtest::CSmtpServerSetup::Sink("mailer", "s3cret-Pa55")));
  CSettingsStore store("quillora-mail-test");
  CScriptedPrompter prompter;
  CMailSettingsDialog dialog(store, &prompter);
  // Limits the wait for a server reply to three seconds, so a server that stays silent fails the
  // test instead of holding it up.
  dialog.SetReplyTimeoutMs(3000);
  dialog.show();
  Child<QRadioButton>(dialog, "mode3")->click();
  Child<QLineEdit>(dialog, "serverAddress")->setText(QString::fromStdString(server.Address()));
  Child<QLineEdit>(dialog, "userName")->setText("mailer");
  Child<QLineEdit>(dialog, "password")->setText("s3cret-Pa55");
  Child<QLineEdit>(dialog, "fromEmail")->setText("ann@example.com");
  Child<QLineEdit>(dialog, "fromName")->setText("Ann");
  Child<QLineEdit>(dialog, "emailTo")->setText("bob@example.com");
  Child<QLineEdit>(dialog, "customHello")->setText("desk.test");
  Child<QCheckBox>(dialog, "allowPlainAuth")->setChecked(true);  // the test server speaks no TLS
  // The click runs its handler before it returns and nothing waits afterwards, so the whole mail
  // exchange has to be finished by then.
  QTest::mouseClick(Child<QPushButton>(dialog, "testConnection"), Qt::LeftButton);

  EXPECT_EQ(prompter.calls, std::vector<std::string>{"message: Email was Sent."});
  // The complete log is compared, which fixes the order of the steps and also shows that neither
  // user name nor password is written to it.
  EXPECT_EQ(dialog.TestLog(), QString::fromStdString("Connecting to: " + server.Address() +
                                                     "\nThe SMTP server offers no encryption (STARTTLS): the "
                                                     "connection is not encrypted."
                                                     "\nConnected to Smtp Server\nSending Test Email to "
                                                     "bob@example.com.\nClosing Smtp connection"));
  EXPECT_FALSE(Child<QPlainTextEdit>(dialog, "log")->isVisible());
  EXPECT_TRUE(Child<QGroupBox>(dialog, "smtpGroup")->isVisible());
  mailtest::CReceived r;
  ASSERT_TRUE(server.Received(1, r));
  EXPECT_EQ(r.m_sLogin, "mailer");
  EXPECT_EQ(r.m_Recipients, std::vector<std::string>{"bob@example.com"});
  EXPECT_EQ(r.Header("Subject"), "This is just a test email, please ignorre it.");
  // A test changes no setting.
  EXPECT_EQ(store.GetString("EMAIL", "m_sSMTPAddress"), "");

  prompter.calls.clear();
  // No server can listen on port 0, so the connection fails without the need to find an unused
  // port.
  Child<QLineEdit>(dialog, "serverAddress")->setText("127.0.0.1:0");
  QTest::mouseClick(Child<QPushButton>(dialog, "testConnection"), Qt::LeftButton);
  EXPECT_EQ(prompter.calls,
            std::vector<std::string>{
                "message: Error could not sent please check your email settings and see log."});
  EXPECT_TRUE(dialog.TestLog().endsWith("Could not Connect to SMTP Server"));
  EXPECT_FALSE(dialog.TestLog().contains("s3cret"));
}

}  // namespace

// The program has its own main because widgets need the application object before a test creates
// one. GoogleTest takes its flags out of argv first. SetUp() calls EnsureQApp() again, so that
// function must bear repeated calls.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  EnsureQApp();
  return RUN_ALL_TESTS();
}
