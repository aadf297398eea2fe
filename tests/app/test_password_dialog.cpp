// The password and entropy dialog: the entropy pool filled by pointer events, the strength rating,
// "Continue" for matching passwords, and the date and time-zone texts.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/password_dialog_logic.h"
#include "qt_app.h"
#include "ui/password_dialog.h"

namespace {

TEST(EntropyCollector, ThousandEventsFillAPoolOf4992Bytes) {
  std::vector<uint8_t> pool(4992, 0);
  CEntropyCollector collector(pool.data(), pool.size());
  EXPECT_EQ(collector.ProgressMaximum(), 9990);
  std::vector<int> textShownAt;
  int progressSteps = 0;
  int event = 0;
  while (!collector.Full() && event < 2000) {
    ++event;
    const auto r = collector.Event(event % 640, event % 480, event % 7 == 0);
    ASSERT_TRUE(r.bCounted);
    if (r.bShowText) textShownAt.push_back(event);
    if (r.bProgress) ++progressSteps;
  }
  EXPECT_EQ(event, 1000);
  EXPECT_EQ(textShownAt, (std::vector<int>{2, 420, 1000}));
  EXPECT_EQ(progressSteps, 999);
  EXPECT_TRUE(collector.Event(1, 1, false).bFull);  // a full pool only enables "Continue"
  // The pool was rewritten: no run of 64 zero bytes is left.
  int zeros = 0, longest = 0;
  for (uint8_t b : pool) longest = std::max(longest, zeros = b ? 0 : zeros + 1);
  EXPECT_LT(longest, 8);
  const std::string hex = collector.HexText();
  EXPECT_GT(hex.size(), 9900u);
  EXPECT_LE(hex.size(), 9984u);

  // A pool below 64 bytes, or none, ignores the events.
  std::vector<uint8_t> small(63, 0);
  CEntropyCollector tiny(small.data(), small.size());
  EXPECT_FALSE(tiny.Event(5, 5, true).bCounted);
  EXPECT_EQ(small, std::vector<uint8_t>(63, 0));
  CEntropyCollector none(nullptr, 4992);
  EXPECT_FALSE(none.Event(5, 5, false).bCounted);
}

TEST(PasswordDialog, NewPasswordContinuesOnlyForEqualEntries) {
  EnsureQApp();
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::NewPassword;
  CPasswordDialog dialog(request);
  EXPECT_EQ(dialog.Heading()->text(), "Protect your signature/certificate file with an password.");
  EXPECT_EQ(dialog.BannerText()->text(), "Repeat your password to continue.");
  EXPECT_FALSE(dialog.Repeat()->isHidden());
  dialog.Password()->setText("abcd");
  EXPECT_EQ(dialog.StrengthBits()->text(), "14bits");
  EXPECT_EQ(dialog.StrengthWord()->text(), "Low");
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  EXPECT_EQ(dialog.StrengthWord()->palette().color(QPalette::Window), QColor(253, 255, 141));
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
  EXPECT_TRUE(dialog.ContinueButton()->isEnabled());
}

TEST(PasswordDialog, DateAndTimeZoneTexts) {
  EnsureQApp();
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "EST5", 1);
  tzset();
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::ConfirmDate;
  request.sHeading = "Date & time check";
  request.sText = "Check that local computer time is correct.";
  const time_t noon = 1706716800 + 12 * 3600;  // 2024-01-31 12:00 UTC
  CPasswordDialog dialog(request, nullptr, noon);
  EXPECT_EQ(dialog.Heading()->text(), "Date & time check");
  EXPECT_EQ(dialog.ContinueButton()->text(), "Confirm");
  EXPECT_EQ(dialog.InfoText()->text(),
            "Time zone: EST, (GMT difference -5.00 hours).\nDate: 2024-01-31\n\nPlease confirm the Date and Time zone.");
  dialog.ContinueButton()->click();
  SPasswordDialogResult result;
  dialog.TakeResult(result);
  EXPECT_EQ(result.sTimeZone, "EST");
  EXPECT_EQ(result.nGMTDifference, -300);
  EXPECT_EQ(result.tTime, noon);
  EXPECT_TRUE(TimeZoneText(STimeZoneCheck{}).startsWith("Error could not receive the time zone information.\r\n"));
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(PasswordDialog, CollectModeEnablesContinueWhenThePoolIsFull) {
  EnsureQApp();
  std::vector<uint8_t> pool(4992, 0);
  SPasswordDialogRequest request;
  request.mode = EPasswordDialogMode::CollectRandomData;
  request.pPool = pool.data();
  request.nPoolSize = pool.size();
  request.bAutoClose = false;
  CPasswordDialog dialog(request);
  EXPECT_EQ(dialog.Heading()->text(), "Collect Random Data");
  EXPECT_EQ(dialog.Progress()->maximum(), 9990);
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  for (int i = 0; i < 2; ++i) dialog.EntropyEvent(10 + i, 20, false);
  EXPECT_FALSE(dialog.PoolText()->toPlainText().isEmpty());
  for (int i = 2; i < 1000; ++i) dialog.EntropyEvent(i % 300, i % 200, false);
  EXPECT_TRUE(dialog.ContinueButton()->isEnabled());
  EXPECT_EQ(dialog.Progress()->value(), 9990);
  dialog.ContinueButton()->click();  // without auto-close: on to the new password
  EXPECT_EQ(dialog.Mode(), 1);
  EXPECT_FALSE(dialog.ContinueButton()->isEnabled());
  EXPECT_TRUE(dialog.Password()->isVisibleTo(&dialog));
}

}  // namespace
