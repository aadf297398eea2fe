// The signed-file document window ("Signature Info "): the description form, the hashes, the
// certificate lines, the command buttons, the status line, the log view that covers the form while
// work runs, and the signature strip. Its logic is CDocumentController; the window only shows what
// the controller says and forwards clicks, drops and the close command.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>

#include "document/document_view.h"

class CDocumentController;
class CLogView;
class CSignatureStrip;
class CVerticalScrollArea;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class CDocumentWindow : public QDialog, public IDocumentView {
  Q_OBJECT
 public:
  CDocumentWindow(CDocumentController& controller, QWidget* parent = nullptr);
  ~CDocumentWindow() override;

  // Shows the window, opens as the opener asked once it is visible, and returns when it closes.
  void Run(const QString& pathOrEmpty, bool openMode);

  // IDocumentView
  SDocumentForm ReadForm() const override;
  void ShowForm(const SDocumentForm& form) override;
  void SetEnabled(EDocumentControl control, bool enabled) override;
  void SetShown(EDocumentControl control, bool shown) override;
  void SetReadOnly(EDocumentControl control, bool readOnly) override;
  void SetDisabledReason(EDocumentControl control, const QString& reason) override;
  void ShowSigner(const QString& text) override;
  void SetMoreInfoCaption(const QString& caption) override;
  void ShowBusy(bool busy) override;
  void ShowLog(bool shown, bool externalCompareShown) override;
  void ShowHashes(const QString& fileHash, const QString& fullHash) override;
  void ShowCertificate(const QString& line1, const QString& line2, const QByteArray& logo) override;
  void RefreshStrip(const std::vector<SStripEntry>& entries) override;
  void SetWaitCursor(bool wait) override;
  void ShowModified(bool modified) override;
  void CloseWindow() override;
  void PrintReport(const CSignatureFile& file, const QString& statusText) override;

  // The controls, for tests and the screenshots.
  QWidget* Control(EDocumentControl control) const { return m_controls.value(control); }
  QPushButton* Button(EDocumentControl control) const;
  CSignatureStrip* Strip() const { return m_pStrip; }
  CLogView* LogView() const { return m_pLogView; }
  CLogView* StatusLine() const { return m_pStatusLine; }
  QPlainTextEdit* FileHash() const { return m_pFileHash; }
  QPlainTextEdit* FullHash() const { return m_pFullHash; }
  QLineEdit* CertificateLine() const { return m_pCertificate1; }
  QPlainTextEdit* CertificateSummary() const { return m_pCertificate2; }
  QLabel* Logo() const { return m_pLogo; }
  QLabel* SignerLine() const { return m_pSigner; }
  bool LogShown() const;
  // Dropped files: exactly one local file opens (from the event loop); true when taken.
  bool DropFiles(const QList<QUrl>& urls);

  // The captions and tooltips of the command buttons (tooltips with their CR LF).
  struct SCommand {
    EDocumentControl control;
    const char* caption;
    const char* tooltip;
    bool iconOnly;
  };
  static const std::vector<SCommand>& Commands();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  static void ShowLocked(QLineEdit* edit, bool locked);
  QPushButton* MakeButton(const SCommand& command);
  // The constructor's parts, in the order it calls them: the fields, then the layouts of the form
  // and the window, then the buttons' and boxes' connections to the controller.
  void MakeDescriptionFields();
  void MakeStatusFields();
  QGridLayout* LayOutDescription();
  QVBoxLayout* LayOutSideColumn();
  void LayOutForm();
  void MakePages();
  void ConnectCommands();
  void PlaceLog();
  // Tab follows the reading order: the form row by row, the right column, the row of small
  // buttons, "More info", then the strip.
  void SetTabOrder();

  CDocumentController& m_controller;
  QMap<EDocumentControl, QWidget*> m_controls;
  QStackedWidget* m_pStack = nullptr;
  QWidget* m_pForm = nullptr;
  CVerticalScrollArea* m_pFormArea = nullptr;
  QWidget* m_pLogPage = nullptr;
  CLogView* m_pLogView = nullptr;
  CLogView* m_pStatusLine = nullptr;
  CLogView* m_pCountsLine = nullptr;
  QLineEdit* m_pFilePath = nullptr;
  QComboBox* m_pTitle = nullptr;
  QLineEdit* m_pProjectID = nullptr;
  QLineEdit* m_pOther = nullptr;
  QLineEdit* m_pCreated = nullptr;
  QComboBox* m_pVersion = nullptr;
  QComboBox* m_pStatus = nullptr;
  QCheckBox* m_pEmbed = nullptr;
  QCheckBox* m_pEncrypt = nullptr;
  QCheckBox* m_pCompress = nullptr;
  QPlainTextEdit* m_pFileHash = nullptr;
  QPlainTextEdit* m_pFullHash = nullptr;
  QLineEdit* m_pCertificate1 = nullptr;
  QPlainTextEdit* m_pCertificate2 = nullptr;
  QLabel* m_pLogo = nullptr;
  QLabel* m_pSigner = nullptr;
  // The control that had the focus when work took the form away (or disabled it): it has it again
  // when the form comes back.
  QPointer<QWidget> m_pFocusBack;
  CSignatureStrip* m_pStrip = nullptr;
  bool m_bCloseAllowed = false;
  int m_nWaitCursors = 0;
};
