// The prompter with real dialogs: message boxes, Yes/No questions, file choosers (filters in the
// "Text|*.x|" form converted to Qt's) and the password and entropy dialog.
#pragma once

#include <QPointer>
#include <QWidget>

#include "settings/prompter.h"

class CQtPrompter : public IPrompter {
 public:
  explicit CQtPrompter(QWidget* parent = nullptr) : m_pParent(parent) {}
  void SetParent(QWidget* parent) { m_pParent = parent; }
  QWidget* Parent() const { return m_pParent; }

  void Message(const QString& text) override;
  bool Question(const QString& text) override;
  EAnswer QuestionWithCancel(const QString& text) override;
  QString OpenFile(const QString& title, const QString& filter, const QString& folder) override;
  QString OpenFileWithPattern(const QString& title, const QString& filter, const QString& folder,
                              const QString& pattern) override;
  QString SaveFile(const QString& title, const QString& filter, const QString& folder,
                   const QString& defaultName) override;
  bool PasswordDialog(const SPasswordDialogRequest& request, SPasswordDialogResult& result) override;
  bool ShowSignatureRequest(SSignatureRequestSettings& settings, CSignatureData& record) override;
  bool ShowCertificateRequest(CSignatureData& record) override;
  bool ShowComments(SCommentsRequest& request) override;
  bool OpenUrl(const QString& url) override;
  QString OpenFailureCause() const override { return m_sOpenFailure; }

  // "Text|*.x|Text2|*.y|" to "Text (*.x *.X);;Text2 (*.y *.Y)"; patterns match either case.
  static QString ConvertFilter(const QString& filter);
  // The extension of the filter's first pattern ("*.SIG" gives "SIG"), empty for "*" or "*.*".
  static QString DefaultExtension(const QString& filter);
  // The converted filter (see ConvertFilter) that holds the pattern ("*.jpg"), empty when none does.
  static QString FilterWithPattern(const QStringList& nameFilters, const QString& pattern);
  // Message text as Qt shows it: CR LF pairs to line feeds.
  static QString Lines(const QString& text);
  // Whether a message is an error or a mismatch: its box carries the warning sign.
  static bool IsWarning(const QString& text);

 private:
  QString m_sOpenFailure;
  QPointer<QWidget> m_pParent;
};
