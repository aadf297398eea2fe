/*
 * Puts the program's questions to the person through modal Qt dialogs and returns the answers as
 * plain values. Messages get their line ends unified and are then shown by a common helper. The
 * file choosers take filters written as text and patterns separated by bars, which ConvertFilter
 * turns into Qt's form; FilterWithPattern searches that converted form, while DefaultExtension
 * reads the original. A cancelled file chooser gives an empty string, and a cancelled password
 * dialog gives false.
 */
#include "ui/qt_prompter.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include "ui/comments_dialog.h"
#include "ui/password_dialog.h"
#include "ui/request_dialogs.h"
#include "ui/screen_size.h"

namespace {

// The message as the box shows it: long paths wrap at their separators. Screen readers read the
// text exactly as the program says it.
void SetMessageText(QMessageBox& box, const QString& text) {
  box.setTextFormat(Qt::PlainText);  // names and paths from files show as written
  const QString shown = screen_size::BreakablePaths(text);
  box.setText(shown);
  if (shown != text) {
    // Qt gives the text label this object name. If no label is found, the box still shows the text
    // and only the accessible name is not set.
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) label->setAccessibleName(text);
  }
}

}  // namespace

// Chooses the icon of a message from its wording, ignoring case. The first words count only at the
// start, the second ones anywhere: "File not found" is a warning, "No errors" is not.
bool CQtPrompter::IsWarning(const QString& text) {
  // The program's errors start with "Error" (or "fatal Error"); mismatches, refusals and a wrong
  // password say so in these words.
  const QString t = text.trimmed();
  for (const char* start : {"error", "fatal error", "incorrect password"})
    if (t.startsWith(QLatin1String(start), Qt::CaseInsensitive)) return true;
  for (const char* words : {"does not match", "not valid", "not found", "could not"})
    if (t.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
  return false;
}

QString CQtPrompter::Lines(const QString& text) {
  QString s = text;
  // Pairs go first; otherwise each CR LF would end up as two line feeds.
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  return s;
}

void CQtPrompter::Message(const QString& text) {
  QMessageBox box(IsWarning(text) ? QMessageBox::Warning : QMessageBox::NoIcon, "Quillora", QString(),
                  QMessageBox::Ok, m_pParent);
  SetMessageText(box, Lines(text));
  box.exec();
}

bool CQtPrompter::Question(const QString& text) {
  QMessageBox box(QMessageBox::Question, "Quillora", QString(), QMessageBox::Yes | QMessageBox::No,
                  m_pParent);
  SetMessageText(box, Lines(text));
  box.setDefaultButton(QMessageBox::Yes);
  // Only Yes gives true; closing the box counts as No.
  return box.exec() == QMessageBox::Yes;
}

IPrompter::EAnswer CQtPrompter::QuestionWithCancel(const QString& text) {
  QMessageBox box(QMessageBox::Question, "Quillora", QString(),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_pParent);
  SetMessageText(box, Lines(text));
  box.setDefaultButton(QMessageBox::Yes);
  // Escape and the window's close button mean Cancel, so they are not taken for a No.
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Yes: return EAnswer::Yes;
    case QMessageBox::No: return EAnswer::No;
    default: return EAnswer::Cancel;
  }
}

// Reads pairs of text and patterns: "Text files (*.txt)|*.txt|All files|*.*" becomes "Text files
// (*.txt *.TXT);;All files (*.*)". The loop stops before a last part without a partner, so a bar
// at the end does no harm.
QString CQtPrompter::ConvertFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList result;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString text = parts[i].trimmed();
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      const QString p = pattern.trimmed();
      if (p.isEmpty()) continue;
      if (!patterns.contains(p)) patterns << p;
      // An extension is listed as written, in capitals and in small letters, without duplicates:
      // "*.Pdf" gives "*.Pdf *.PDF *.pdf".
      if (p.startsWith("*.") && p != "*.*") {
        for (const QString& variant : {p.toUpper(), p.toLower()}) {
          if (!patterns.contains(variant)) patterns << variant;
        }
      }
    }
    if (text.isEmpty() && patterns.isEmpty()) continue;
    // Qt reads the patterns from the last parentheses: drop the ones the text already shows.
    QString shown = text;
    const int open = shown.lastIndexOf('(');
    // A text that begins with its only parenthesis is kept, as nothing would be left to show.
    if (open > 0 && shown.endsWith(')')) shown = shown.left(open).trimmed();
    result << QString("%1 (%2)").arg(shown, patterns.join(' '));
  }
  return result.join(";;");
}

// Takes the first pattern of the first pair, without its "*.": "Text|*.txt;*.log" gives "txt". A
// filter without patterns, or one that starts with "*.*", gives an empty string, and SaveFile then
// sets no suffix.
QString CQtPrompter::DefaultExtension(const QString& filter) {
  const QStringList parts = filter.split('|');
  if (parts.size() < 2) return QString();
  const QString first = parts[1].split(';').value(0).trimmed();
  if (!first.startsWith("*.") || first == "*.*") return QString();
  return first.mid(2);
}

QString CQtPrompter::OpenFile(const QString& title, const QString& filter, const QString& folder) {
  return OpenFileWithPattern(title, filter, folder, QString());
}

QString CQtPrompter::OpenFileWithPattern(const QString& title, const QString& filter, const QString& folder,
                                         const QString& pattern) {
  QFileDialog dialog(m_pParent, title, folder, ConvertFilter(filter));
  dialog.setOption(
      QFileDialog::DontUseNativeDialog);  // the same chooser everywhere, reachable by screen readers
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::ReadOnly, false);
  const QString nameFilter = FilterWithPattern(dialog.nameFilters(), pattern);
  if (!nameFilter.isEmpty()) {
    dialog.selectNameFilter(nameFilter);
    // A match is found only for patterns that start with "*.", so cutting two characters leaves
    // the extension.
    dialog.setDefaultSuffix(pattern.mid(2));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

// Returns the whole filter entry, because selectNameFilter needs it exactly as it is in the list.
// The patterns are what stands between the last parentheses: in "Text (*.txt *.TXT)" the
// parenthesis is at 5 and the size is 18, so 11 characters are read from 6.
QString CQtPrompter::FilterWithPattern(const QStringList& nameFilters, const QString& pattern) {
  if (!pattern.startsWith("*.") || pattern == "*.*") return QString();
  for (const QString& nameFilter : nameFilters) {
    const qsizetype open = nameFilter.lastIndexOf('(');
    if (open < 0 || !nameFilter.endsWith(')')) continue;
    const QStringList patterns =
        nameFilter.mid(open + 1, nameFilter.size() - open - 2).split(' ', Qt::SkipEmptyParts);
    if (patterns.contains(pattern, Qt::CaseInsensitive)) return nameFilter;
  }
  return QString();
}

QString CQtPrompter::SaveFile(const QString& title, const QString& filter, const QString& folder,
                              const QString& defaultName) {
  QFileDialog dialog(m_pParent, title, folder, ConvertFilter(filter));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QString extension = DefaultExtension(filter);
  // Added to a name typed without an extension: "letter" becomes "letter.txt" when the first
  // pattern is "*.txt".
  if (!extension.isEmpty()) dialog.setDefaultSuffix(extension);
  if (!defaultName.isEmpty()) dialog.selectFile(defaultName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

// When the dialog is cancelled, the result stays as the caller passed it.
bool CQtPrompter::PasswordDialog(const SPasswordDialogRequest& request, SPasswordDialogResult& result) {
  CPasswordDialog dialog(request, m_pParent);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.TakeResult(result);
  return true;
}

bool CQtPrompter::ShowSignatureRequest(SSignatureRequestSettings& settings, CSignatureData& record) {
  return RunSignatureRequestScreen(m_pParent, *this, settings, record);
}

bool CQtPrompter::ShowCertificateRequest(CSignatureData& record) {
  return RunCertificateRequestScreen(m_pParent, *this, record);
}

// How the dialog was closed does not matter; the return value tells whether the request's text
// differs from before.
bool CQtPrompter::ShowComments(SCommentsRequest& request) {
  const QString before = request.sText;
  CCommentsDialog dialog(request, this, m_pParent);
  dialog.exec();
  return request.sText != before;
}

// True means that the desktop accepted the request, not that a program has shown the target. The
// failure text is cleared first, so after a success no older reason remains.
bool CQtPrompter::OpenUrl(const QString& url) {
  m_sOpenFailure.clear();
  // The desktop hands links and files to their programs through xdg-open; without it nothing can.
  if (QStandardPaths::findExecutable("xdg-open").isEmpty()) {
    m_sOpenFailure = "No program is set up on this computer to open files and links (xdg-open is missing).";
    return false;
  }
  if (QDesktopServices::openUrl(QUrl(url))) return true;
  m_sOpenFailure = "The desktop could not start a program for it.";
  return false;
}
