// A log that keeps each line apart, in order, for code that writes the lines again later (a worker
// whose lines the calling thread writes in list order, a check whose outcome is reused) or counts
// them; a progress line that is replaced stays one line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "progress/log_sink.h"

class CLineLog : public ILogSink {
 public:
  void AppendLine(const std::string& text) override { m_lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override {
    if (m_lines.empty())
      m_lines.push_back(text);
    else
      m_lines.back() = text;
  }
  bool KeepRunning() const override { return true; }

  const std::vector<std::string>& Lines() const { return m_lines; }
  // Hands the lines over and starts empty again.
  std::vector<std::string> TakeLines() { return std::exchange(m_lines, {}); }
  // Writes the lines to another log (which may be null) and lets them go.
  void WriteTo(ILogSink* log) {
    if (log != nullptr) log->AppendLines(m_lines);
    m_lines.clear();
  }

 private:
  std::vector<std::string> m_lines;
};
