// The main window's log: the text model of the log view with its two operations, and the log sink
// that workers write into from their own thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <string>

#include "progress/log_sink.h"

// The log text and its rules: lines are separated by a CR LF put in front of each new line; a text
// longer than 20,479 characters loses its first 512 before the next line is added; the last line
// can be replaced (progress counters).
class CLogText {
 public:
  static constexpr size_t kTrimAbove = 0x4FFF;  // 20,479
  static constexpr size_t kTrimCount = 512;

  void AppendLine(const std::string& text) { Add(text, false); }
  void ReplaceLastLine(const std::string& text) { Add(text, true); }
  void Clear() {
    m_sText.clear();
    m_nLastLineLength = 0;
    m_bLastHadSeparator = false;
  }
  const std::string& Text() const { return m_sText; }

 private:
  void Add(const std::string& text, bool replaceLast);

  std::string m_sText;
  size_t m_nLastLineLength = 0;      // what the last call added: its text and its separator
  bool m_bLastHadSeparator = false;  // false when the last line began the text
};

// The log sink of the main window. Lines from another thread are queued to the thread this object
// lives on and carried out there in the order they were written; TextChanged tells the log view.
class CMainLog : public QObject, public ILogSink {
  Q_OBJECT
 public:
  explicit CMainLog(QObject* parent = nullptr) : QObject(parent) {}

  void AppendLine(const std::string& text) override;
  void ReplaceLastLine(const std::string& text) override;
  bool KeepRunning() const override { return m_bKeepRunning.load(); }
  void SetKeepRunning(bool keep) { m_bKeepRunning.store(keep); }
  // Empties the log (from any thread, queued like the lines).
  void Clear();

  const std::string& Text() const { return m_text.Text(); }
  // The text as the log view shows it (Unicode, line feeds).
  QString DisplayText() const;

 signals:
  void TextChanged();

 private:
  void Run(int operation, const std::string& text);

  CLogText m_text;
  std::atomic<bool> m_bKeepRunning{false};
};
