// The comments screen: a banner, the comment text in a read-only view, and in add mode an input
// with "Add comment", which appends the commenter's entry (name and date line, the comment, a line
// of hyphens) by the log's line rules. Also shows a signature's full report (read mode).
#pragma once

#include <QDialog>

#include <ctime>
#include <functional>

#include "settings/prompter.h"

class CBannerStrip;
class QPlainTextEdit;
class QPushButton;

class CCommentsDialog : public QDialog {
  Q_OBJECT
 public:
  // request.sText is what the view shows; in add mode it becomes the screen's text as it grows.
  // prompter: for the message when a comment holds a character that files cannot store.
  CCommentsDialog(SCommentsRequest& request, IPrompter* prompter, QWidget* parent = nullptr,
                  std::function<time_t()> clock = {});

  // "Add comment": false (after a message) when the comment cannot be stored.
  bool AddComment();

  // The text after one more entry (comments::AddEntry), for the screen's text in the files' character set.
  static QString AppendEntry(const QString& text, const QString& name, const QString& date,
                             const QString& comment);

  CBannerStrip* Banner() const { return m_pBanner; }
  QPlainTextEdit* View() const { return m_pView; }
  QPlainTextEdit* Input() const { return m_pInput; }
  QPushButton* AddButton() const { return m_pAdd; }

 private:
  SCommentsRequest& m_request;
  IPrompter* m_pPrompter;
  std::function<time_t()> m_clock;
  CBannerStrip* m_pBanner;
  QPlainTextEdit* m_pView;
  QPlainTextEdit* m_pInput = nullptr;
  QPushButton* m_pAdd = nullptr;
};
