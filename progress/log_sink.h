// Where long operations write their progress: the caller's log view (or a test's recorder).
// Lines are the system's texts; callers pass them with their own CR LF where the texts have them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void AppendLine(const std::string& text) = 0;
  // Replaces the last line (progress lines); appends when the log is empty.
  virtual void ReplaceLastLine(const std::string& text) = 0;
  // Cleared (from any thread) to cancel cancellable work such as hashing.
  virtual bool KeepRunning() const = 0;
  // Several lines at once, in order; a sink that writes to a file or a terminal can write them
  // in one go.
  virtual void AppendLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) AppendLine(line);
  }
};

// Appends a line to a log that may be absent: operations take a null log to run silently.
inline void Log(ILogSink* log, const std::string& line) {
  if (log != nullptr) log->AppendLine(line);
}

// A log sink that keeps its lines in memory; thread-safe enough for one writer and a canceller.
class CMemoryLog : public ILogSink {
 public:
  void AppendLine(const std::string& text) override {
    m_sText += text;
    m_nLastStart = m_sText.size() - text.size();
  }
  void ReplaceLastLine(const std::string& text) override {
    m_sText.resize(m_nLastStart);
    AppendLine(text);
  }
  bool KeepRunning() const override { return m_bKeepRunning.load(); }
  void SetKeepRunning(bool keep) { m_bKeepRunning.store(keep); }
  const std::string& Text() const { return m_sText; }
  void Clear() {
    m_sText.clear();
    m_nLastStart = 0;
  }

 private:
  std::string m_sText;
  size_t m_nLastStart = 0;
  std::atomic<bool> m_bKeepRunning{true};
};
