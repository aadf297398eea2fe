// The two request screens: the certificate request ("Apply for certificate", *.UCI) and the
// signature request (*.USI). Each shows one record through its controller (app/request_screens.h).
#pragma once

#include <QDialog>
#include <memory>

#include "app/request_screens.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class CPictureBox;
class CSettingsStore;
class ILogSink;

// Heading and text across the top of a screen.
class CBannerStrip : public QWidget {
  Q_OBJECT
 public:
  CBannerStrip(const QString& heading, const QString& text, QWidget* parent = nullptr);
  QString Heading() const;
  QString Text() const;

 private:
  QLabel* m_pHeading;
  QLabel* m_pText;
};

class CCertificateRequestDialog : public QDialog {
  Q_OBJECT
 public:
  CCertificateRequestDialog(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                            CSignatureData* record, QWidget* parent = nullptr,
                            CRequestScreenBase::Clock clock = {});
  ~CCertificateRequestDialog() override;

  CCertificateRequestScreen& Controller() { return *m_pController; }
  CPictureBox* PictureBox() const { return m_pPicture; }
  CBannerStrip* Banner() const { return m_pBanner; }

  void accept() override;

  // Button commands (also reachable for tests).
  void LoadCommand();
  void AddPictureCommand();
  void PastePictureCommand();

 private:
  CCertificateRequestScreen::SFields Fields() const;
  void ShowRecord();

  std::unique_ptr<CCertificateRequestScreen> m_pController;
  CBannerStrip* m_pBanner;
  QLineEdit* m_pCompanyName;
  QPlainTextEdit* m_pCompanyAddress;
  QPlainTextEdit* m_pCompanyInformation;
  QLineEdit* m_pResponsible;
  QPlainTextEdit* m_pIssuerContact;
  CPictureBox* m_pPicture;
};

class CSignatureRequestDialog : public QDialog {
  Q_OBJECT
 public:
  CSignatureRequestDialog(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                          SSignatureRequestSettings& requestSettings, CSignatureData* record,
                          QWidget* parent = nullptr, CRequestScreenBase::Clock clock = {});
  ~CSignatureRequestDialog() override;

  CSignatureRequestScreen& Controller() { return *m_pController; }
  CPictureBox* PictureBox() const { return m_pPicture; }
  CBannerStrip* Banner() const { return m_pBanner; }

  void accept() override;

  void LoadCommand();
  void SaveCommand();
  void AddPictureCommand();
  void PastePictureCommand();

 private:
  CSignatureRequestScreen::SFields Fields() const;
  void ShowRecord();

  std::unique_ptr<CSignatureRequestScreen> m_pController;
  CBannerStrip* m_pBanner;
  QLineEdit* m_pName;
  QLineEdit* m_pTitle;
  QLineEdit* m_pEmail;
  QPlainTextEdit* m_pContact;
  CPictureBox* m_pPicture;
};

// What the Qt prompter runs for its two screen calls: the screen, modal, over the caller's record,
// with the settings store of the program. True for OK.
bool RunSignatureRequestScreen(QWidget* parent, IPrompter& prompter, SSignatureRequestSettings& settings,
                               CSignatureData& record, ILogSink* log = nullptr);
bool RunCertificateRequestScreen(QWidget* parent, IPrompter& prompter, CSignatureData& record,
                                 ILogSink* log = nullptr);
