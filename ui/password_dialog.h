// The password and entropy dialog: collects mouse entropy into a pool, asks for a new password with
// its strength, asks for a password, or asks to confirm the date and time zone.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "app/password_dialog_logic.h"
#include "crypto/entropy_pool.h"
#include "settings/prompter.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class CSideBanner;

class CPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  // clock: the current time for the date check (tests fix it).
  CPasswordDialog(const SPasswordDialogRequest& request, QWidget* parent = nullptr, time_t now = 0);
  ~CPasswordDialog() override;

  int Mode() const { return m_nMode; }
  // The answers after "Continue"; the password is moved out (the caller wipes it).
  void TakeResult(SPasswordDialogResult& result);

  // One pointer event at (x, y) in the dialog's coordinates (mode 0).
  void EntropyEvent(int x, int y, bool click);
  const CEntropyCollector* Collector() const { return m_pCollector.get(); }

  QLabel* Heading() const { return m_pHeading; }
  QLabel* BannerText() const { return m_pBannerText; }
  QLabel* Instruction() const { return m_pInstruction; }
  QLabel* InfoText() const { return m_pInfo; }
  QProgressBar* Progress() const { return m_pProgress; }
  QPlainTextEdit* PoolText() const { return m_pPoolText; }
  QLineEdit* Password() const { return m_pPassword; }
  QLineEdit* Repeat() const { return m_pRepeat; }
  QLabel* StrengthBits() const { return m_pStrengthBits; }
  QLabel* StrengthWord() const { return m_pStrengthWord; }
  QPushButton* ContinueButton() const { return m_pContinue; }
  QPushButton* CancelButton() const { return m_pCancel; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's parts, top to bottom in the dialog's body.
  void AddRandomDataArea(QVBoxLayout* body);
  void AddPasswordFields(QVBoxLayout* body);
  void AddButtons(QVBoxLayout* body);
  void SetMode(int mode);
  void UpdatePassword();
  void OnContinue();
  void ShowPoolText();

  SPasswordDialogRequest m_request;
  int m_nMode = 2;
  std::unique_ptr<CEntropyCollector> m_pCollector;
  STimeZoneCheck m_timeZone;
  std::string m_sPassword;
  quint64 m_nLastEventTime = ~quint64(0);
  QPointF m_lastEventPosition;
  int m_nLastEventType = 0;
  const QEvent* m_pLastKeyEvent = nullptr;  // only compared, never read

  CSideBanner* m_pBanner = nullptr;
  QLabel* m_pHeading = nullptr;
  QLabel* m_pBannerText = nullptr;
  QLabel* m_pInstruction = nullptr;
  QLabel* m_pInfo = nullptr;
  QProgressBar* m_pProgress = nullptr;
  QPlainTextEdit* m_pPoolText = nullptr;
  QLabel* m_pPasswordLabel = nullptr;
  QLineEdit* m_pPassword = nullptr;
  QLabel* m_pRepeatLabel = nullptr;
  QLineEdit* m_pRepeat = nullptr;
  QLabel* m_pStrengthLabel = nullptr;
  QLabel* m_pStrengthBits = nullptr;
  QLabel* m_pStrengthWord = nullptr;
  QPushButton* m_pContinue = nullptr;
  QPushButton* m_pCancel = nullptr;
};
