// The password and entropy dialog: the entropy pool filled by pointer events, the strength rating,
// "Continue" for matching passwords, and the date and time-zone texts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstdlib>
#include <vector>

#include "app/password_dialog_logic.h"
#include "tests/support/qt_app.h"
#include "ui/password_dialog.h"

namespace {

// The dialog is never shown. setText raises its change signals at once, so the rating and the
// button can be read right after each call without running the event loop.
TEST(PasswordDialog, NewPasswordContinuesOnlyForEqualEntries) {
  EnsureQApp();
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::NewPassword;
  CPasswordDialog dialog(request);
  EXPECT_EQ(dialog.Heading()->text(), "Protect your signature/certificate file with an password.");
  EXPECT_EQ(dialog.BannerText()->text(), "Repeat your password to continue.");
  // isHidden tells whether the field itself was hidden; isVisible would be false for any child
  // here, as the dialog is not on screen.
  EXPECT_FALSE(dialog.Repeat()->isHidden());
  dialog.Password()->setText("abcd");
  EXPECT_EQ(dialog.StrengthBits()->text(), "14bits");
  EXPECT_EQ(dialog.StrengthWord()->text(), "Low");
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  EXPECT_EQ(dialog.StrengthWord()->palette().color(QPalette::Window), QColor(253, 255, 141));
  // Differs from the first entry only in the case of the last letter, so the comparison has to be
  // case-sensitive.
  dialog.Repeat()->setText("abcD");
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  dialog.Repeat()->setText("abcd");
  EXPECT_TRUE(dialog.ContinueButton()->isEnabled());
  dialog.ContinueButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  SPasswordDialogResult result;
  dialog.TakeResult(result);
  EXPECT_EQ(result.sPassword, "abcd");
}

TEST(PasswordDialog, EnterPasswordUsesTheCallersText) {
  EnsureQApp();
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::EnterPassword;
  request.sText = "Certificate name 'ACME',Certificate Responsible 'Jo'";
  CPasswordDialog dialog(request);
  EXPECT_EQ(dialog.Heading()->text(), "Enter Certificate/Signature password");
  EXPECT_EQ(dialog.BannerText()->text(), request.sText);
  EXPECT_TRUE(dialog.Repeat()->isHidden());
  // A single entry has nothing to match, so Continue is enabled even though no password has been
  // typed.
  EXPECT_TRUE(dialog.ContinueButton()->isEnabled());
}

TEST(PasswordDialog, DateAndTimeZoneTexts) {
  EnsureQApp();
  const char* old = getenv("TZ");
  // Copied because setenv below may overwrite or free the text getenv points to; afterwards old
  // serves only as a flag for whether TZ was set at all.
  const std::string saved = old ? old : "";
  // EST5 is a POSIX zone five hours west of UTC with no daylight saving rule; tzset makes the C
  // library take it up before the dialog is built.
  setenv("TZ", "EST5", 1);
  tzset();
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::ConfirmDate;
  request.sHeading = "Date & time check";
  request.sText = "Check that local computer time is correct.";
  // This is 07:00 in the zone set above, so the calendar day is January 31 in UTC and in EST
  // alike.
  const time_t noon = 1706716800 + 12 * 3600;  // 2024-01-31 12:00 UTC
  CPasswordDialog dialog(request, nullptr, noon);
  EXPECT_EQ(dialog.Heading()->text(), "Date & time check");
  EXPECT_EQ(dialog.ContinueButton()->text(), "Confirm");
  EXPECT_EQ(dialog.InfoText()->text(),
            "Time zone: EST, (GMT difference -5.00 hours).\nDate: 2024-01-31\n\nPlease confirm the Date and "
            "Time zone.");
  dialog.ContinueButton()->click();
  SPasswordDialogResult result;
  dialog.TakeResult(result);
  EXPECT_EQ(result.sTimeZone, "EST");
  // Minutes, where the text shows hours: -5.00 x 60 = -300.
  EXPECT_EQ(result.nGMTDifference, -300);
  EXPECT_EQ(result.tTime, noon);
  EXPECT_TRUE(
      TimeZoneText(STimeZoneCheck{}).startsWith("Error could not receive the time zone information.\r\n"));
  // TZ belongs to the whole process, so it is put back for later tests; a variable that was unset
  // is removed again rather than left empty.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(PasswordDialog, CollectModeEnablesContinueWhenThePoolIsFull) {
  EnsureQApp();
  std::vector<uint8_t> pool(4992, 0);
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::CollectRandomData;
  // The dialog gets a raw pointer to this buffer, so the vector is declared before the dialog and
  // outlives it.
  request.pPool = pool.data();
  request.nPoolSize = pool.size();
  request.bAutoClose = false;
  CPasswordDialog dialog(request);
  EXPECT_EQ(dialog.Heading()->text(), "Collect Random Data");
  EXPECT_EQ(dialog.Progress()->maximum(), 9990);
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  EXPECT_TRUE(dialog.PoolText()->toPlainText().isEmpty());
  dialog.EntropyEvent(10, 20, false);
  EXPECT_TRUE(dialog.PoolText()->toPlainText().isEmpty());
  dialog.EntropyEvent(11, 20, false);  // the second event shows the pool
  EXPECT_GT(dialog.PoolText()->toPlainText().size(), 9900);
  const QString early = dialog.PoolText()->toPlainText();
  // These 997 events (2 to 998) and the two above make 999, one short of full, so Continue must
  // still be disabled.
  for (int i = 2; i < 999; ++i) dialog.EntropyEvent(i % 300, i % 200, false);
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  dialog.EntropyEvent(5, 5, false);  // the 1,000th event fills the pool
  EXPECT_TRUE(dialog.ContinueButton()->isEnabled());
  EXPECT_NE(dialog.PoolText()->toPlainText(), early);
  EXPECT_EQ(dialog.Progress()->value(), 9990);
  EXPECT_NE(pool, std::vector<uint8_t>(4992, 0));
  dialog.ContinueButton()->click();  // without auto-close: on to the new password
  EXPECT_EQ(dialog.Mode(), 1);
  // No password has been typed in the new stage yet, so the button that was just clicked is
  // disabled again.
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  EXPECT_TRUE(dialog.Password()->isVisibleTo(&dialog));
}

// The keyboard alone fills the pool: each key pressed counts as an event; a key held down, whose
// repeats come without the person's doing, counts once.
TEST(PasswordDialog, KeyPressesCollectRandomDataWithoutAMouse) {
  EnsureQApp();
  std::vector<uint8_t> pool(4992, 0);
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::CollectRandomData;
  request.pPool = pool.data();
  request.nPoolSize = pool.size();
  CPasswordDialog dialog(request);
  QWidget* focus = dialog.focusWidget();
  ASSERT_NE(focus, nullptr);
  quint64 time = 1000;
  auto press = [&](int key, bool repeat) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(key)).toLower(), repeat);
    // Repeats get a later timestamp too, so an unchanged clock cannot be what makes the dialog
    // ignore them.
    event.setTimestamp(time += 90);
    QApplication::sendEvent(focus, &event);
  };
  press(Qt::Key_Q, false);
  const int once = dialog.Progress()->value();
  EXPECT_GT(once, 0);
  for (int i = 0; i < 50; ++i) press(Qt::Key_Q, true);
  EXPECT_EQ(dialog.Progress()->value(), once) << "one press and its repeats are one event";
  press(Qt::Key_W, false);
  EXPECT_GT(dialog.Progress()->value(), once);
  // Q and W were two events; these 997 make 999, and Z is the thousandth. i % 26 starts at C and
  // walks through the alphabet, so neighbouring presses are different keys.
  for (int i = 2; i < 999; ++i) press(Qt::Key_A + i % 26, false);
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  press(Qt::Key_Z, false);
  EXPECT_TRUE(dialog.ContinueButton()->isEnabled());
  EXPECT_NE(pool, std::vector<uint8_t>(4992, 0));
}

}  // namespace
