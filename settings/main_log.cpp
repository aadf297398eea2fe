#include "settings/main_log.h"

#include <QThread>

#include "settings/text_1252.h"

void CLogText::Add(const std::string& text, bool replaceLast) {
  std::string s = m_sText;
  bool separator = false;
  if (!s.empty()) {
    s += "\r\n";
    separator = true;
  }
  if (s.size() > kTrimAbove) s.erase(0, kTrimCount);
  if (replaceLast && m_nLastLineLength != 0 && m_nLastLineLength <= s.size()) {
    if (m_bLastHadSeparator) {
      // The last line's text goes with the separator just added; its own separator stays and
      // serves the new line.
      s.resize(s.size() - m_nLastLineLength);
    } else {
      // The last line began the text: it goes with the separator just added, and the new line
      // begins the text in its place.
      const size_t drop = m_nLastLineLength + 2;
      s.resize(s.size() >= drop ? s.size() - drop : 0);
      if (!s.empty()) {
        s += "\r\n";
      } else {
        separator = false;
      }
    }
  }
  s += text;
  m_nLastLineLength = text.size() + (separator ? 2 : 0);
  m_bLastHadSeparator = separator;
  m_sText.swap(s);
}

void CMainLog::Run(int operation, const std::string& text) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, operation, text] { Run(operation, text); }, Qt::QueuedConnection);
    return;
  }
  switch (operation) {
    case 0: m_text.AppendLine(text); break;
    case 1: m_text.ReplaceLastLine(text); break;
    default: m_text.Clear(); break;
  }
  emit TextChanged();
}

void CMainLog::AppendLine(const std::string& text) { Run(0, text); }
void CMainLog::ReplaceLastLine(const std::string& text) { Run(1, text); }
void CMainLog::Clear() { Run(2, std::string()); }

QString CMainLog::DisplayText() const {
  QString s = text1252::ToQString(m_text.Text());
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}
