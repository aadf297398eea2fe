// Writing the records' log lines: a log sink may be absent, and most lines are printf-style texts.
#pragma once

#include <string>

#include "crypto/log_sink.h"

namespace records {

inline void Log(ILogSink* log, const std::string& line) {
  if (log) log->AppendLine(line);
}

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

}  // namespace records
