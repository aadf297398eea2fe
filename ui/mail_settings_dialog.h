// The e-mail notification settings screen: delivery mode, SMTP server and account, and the
// "Test Connection" command that sends a test message with the values on the screen.
#pragma once

#include <QDialog>
#include <QList>

#include "mail/email_settings.h"

class CSettingsStore;
class IPrompter;
class QDialogButtonBox;
class QGroupBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

class CMailSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Loads the settings from the store; OK saves them there. Message boxes go through the prompter
  // when one is given.
  CMailSettingsDialog(CSettingsStore& store, IPrompter* prompter = nullptr, QWidget* parent = nullptr);

  // The values on the screen; false (with the refusal shown) when a text holds a character the
  // single-byte set cannot hold.
  bool ValuesFromScreen(CEmailSettings& values);
  int Mode() const;
  // The reply time-out of the test exchange (shorter in tests).
  void SetReplyTimeoutMs(int milliseconds) { m_nReplyTimeoutMs = milliseconds; }
  // The log of the last test exchange.
  QString TestLog() const;

 public slots:
  void accept() override;
  void TestConnection();

 private slots:
  void ApplyMode();

 private:
  // The constructor's parts: the choices and the SMTP group, added to the scrolled content.
  void AddModeButtons(QVBoxLayout* content);
  void AddSmtpGroup(QVBoxLayout* content);
  void ShowMessage(const QString& text);
  void ShowValues();

  CSettingsStore& m_Store;
  IPrompter* m_pPrompter;
  CEmailSettings m_Settings;
  int m_nReplyTimeoutMs = CSmtpConnection::kDefaultReplyTimeoutMs;

  QVBoxLayout* m_pRight = nullptr;
  QWidget* m_pContent = nullptr;
  QWidget* m_pChoices = nullptr;  // the modes and the SMTP group, in m_pChoicesArea
  QWidget* m_pChoicesArea = nullptr;
  QRadioButton* m_pMode[4] = {};
  QGroupBox* m_pSmtpGroup = nullptr;
  QLineEdit* m_pServerAddress = nullptr;
  QLineEdit* m_pUserName = nullptr;
  QLineEdit* m_pPassword = nullptr;
  QLineEdit* m_pPasswordRepeat = nullptr;
  QLineEdit* m_pFromEmail = nullptr;
  QLineEdit* m_pFromName = nullptr;
  QLineEdit* m_pEmailTo = nullptr;
  QLineEdit* m_pCustomHello = nullptr;
  QLineEdit* m_pCaFile = nullptr;
  QCheckBox* m_pAllowPlainAuth = nullptr;
  QLabel* m_pPlainNote = nullptr;
  QPushButton* m_pTestConnection = nullptr;
  QPlainTextEdit* m_pLog = nullptr;
  QDialogButtonBox* m_pButtons = nullptr;
};
