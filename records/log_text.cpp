/*
 * Formats printf-style text in two passes, one measuring and one writing.
 */
#include "records/log_text.h"

#include <cstdarg>
#include <cstdio>

namespace records {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up a va_list, so it gets its own copy.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One extra for vsnprintf's terminating zero: "abc" takes 4, then is cut to 3.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace records
