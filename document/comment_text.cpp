/*
 * Adds an entry by passing the old text and the new pieces through a temporary log, whose joining
 * rules shape the result.
 */
#include "document/comment_text.h"

#include "settings/main_log.h"

namespace comments {

std::string AddEntry(const std::string& text, const std::string& name, const std::string& date,
                     const std::string& comment) {
  CLogText log;
  if (!text.empty()) log.AppendLine(text);
  log.AppendLine(name + " " + date + ">");
  log.AppendLine(comment);
  log.AppendLine("----------------------\r\n");
  return log.Text();
}

}  // namespace comments
