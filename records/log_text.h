// Writing the records' log lines: most lines are printf-style texts, written with Log() of
// progress/log_sink.h, which accepts an absent log.
#pragma once

#include <string>

#include "progress/log_sink.h"

namespace records {

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

}  // namespace records
