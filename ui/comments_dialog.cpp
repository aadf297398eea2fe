/*
 * Builds the screen and carries a typed comment into the request's text. A click on the add button
 * runs AddComment, which checks the input against the files' character set, has AppendEntry make
 * the longer text, stores that in the request and shows it again. The caller's request is held by
 * reference and changed at once, so it must outlive the dialog and has the new entries however the
 * dialog is closed.
 */
#include "ui/comments_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "records/comment_text.h"
#include "settings/text_1252.h"
#include "ui/request_dialogs.h"
#include "ui/white_background.h"

namespace {

// Room between the text and the frame of its area.
constexpr int kTextMargin = 8;

// The pair goes first: were single CRs replaced before it, "a\r\nb" would show an empty line
// between a and b. The result is for display; the request keeps its own line ends.
QString Shown(const QString& text) {
  QString s = text;
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

}  // namespace

CCommentsDialog::CCommentsDialog(SCommentsRequest& request, IPrompter* prompter, QWidget* parent,
                                 std::function<time_t()> clock)
    : QDialog(parent), m_request(request), m_pPrompter(prompter), m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return time(nullptr); };
  setObjectName("commentsScreen");
  setWindowTitle(request.sBannerTitle);
  UseWhiteBackground(this);
  m_pBanner = new CBannerStrip(request.sBannerTitle, request.sBannerSubtitle, this);

  m_pView = new QPlainTextEdit(this);
  m_pView->setObjectName("commentView");
  m_pView->setReadOnly(true);
  m_pView->setAccessibleName(request.sBannerTitle);
  m_pView->setPlainText(Shown(request.sText));
  QPalette pal = m_pView->palette();
  pal.setColor(QPalette::Base, Qt::white);
  m_pView->setPalette(pal);
  m_pView->document()->setDocumentMargin(kTextMargin);

  auto* close = new QPushButton("Close", this);
  close->setObjectName("close");
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 6, 8, 0);
  body->addWidget(m_pView, 1);
  auto* buttons = new QHBoxLayout;
  if (request.bAddMode) {
    auto* label = new QLabel("Comment:", this);
    m_pInput = new QPlainTextEdit(this);
    m_pInput->setObjectName("commentInput");
    m_pInput->setTabChangesFocus(true);
    m_pInput->setFixedHeight(88);
    m_pInput->setAccessibleName("Comment");
    m_pInput->document()->setDocumentMargin(kTextMargin);
    label->setBuddy(m_pInput);
    body->addWidget(label);
    body->addWidget(m_pInput);
    m_pAdd = new QPushButton("Add comment", this);
    m_pAdd->setObjectName("addComment");
    m_pAdd->setToolTip("Click here to add your comment.");
    m_pAdd->setAutoDefault(false);
    connect(m_pAdd, &QPushButton::clicked, this, [this] { AddComment(); });
    buttons->addWidget(m_pAdd);
  }
  buttons->addStretch(1);
  buttons->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(m_pBanner);
  layout->addLayout(body, 1);
  auto* buttonRow = new QWidget(this);
  buttonRow->setLayout(buttons);
  buttons->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(buttonRow);
  if (m_pInput) {
    // Adding is what the screen was opened for: the input first, its button, "Close", and then the
    // text so far.
    setTabOrder(m_pInput, m_pAdd);
    setTabOrder(m_pAdd, close);
    setTabOrder(close, m_pView);
    m_pInput->setFocus();
  } else {
    // The text is what the screen was opened for.
    m_pView->setFocus();
  }
  // Read mode: the view's 705x319 pixels under the banner.
  resize(705, request.bAddMode ? 480 : 319 + 50 + 48);
}

// Turns the strings into the files' bytes, lets AddEntry put the entry in, and converts the result
// back. It works on its arguments alone. AddComment has tested the comment before it gets here.
QString CCommentsDialog::AppendEntry(const QString& text, const QString& name, const QString& date,
                                     const QString& comment) {
  std::string bytes, nameBytes, commentBytes;
  text1252::FromQString(text, bytes);
  text1252::FromQString(name, nameBytes);
  text1252::FromQString(comment, commentBytes);
  return text1252::ToQString(comments::AddEntry(bytes, nameBytes, date.toStdString(), commentBytes));
}

bool CCommentsDialog::AddComment() {
  QString comment = m_pInput ? m_pInput->toPlainText() : QString();
  // Down to LF first and up to CR LF after, so that a pair already there does not become CR CR LF.
  comment.replace("\r\n", "\n");
  comment.replace('\n', "\r\n");
  std::string bytes;
  QChar bad;
  // On a refusal the input keeps its text and the request is untouched, so the person can correct
  // the comment and try again.
  if (!text1252::FromQString(comment, bytes, &bad)) {
    if (m_pPrompter) m_pPrompter->Message(text1252::RefusalText(bad));
    return false;
  }
  const time_t now = m_clock();
  struct tm local {};
  localtime_r(&now, &local);
  // A four-digit year makes ten characters and the closing null.
  char date[16];
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  m_request.sText = AppendEntry(m_request.sText, m_request.sName, QString::fromLatin1(date), comment);
  m_pView->setPlainText(Shown(m_request.sText));
  if (m_pInput) m_pInput->clear();
  return true;
}
