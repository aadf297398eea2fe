/*
 * Builds an entry as three pieces, trimming a long text before each.
 */
#include "records/comment_text.h"

namespace comments {
namespace {

void AppendPiece(std::string& text, const std::string& piece) {
  if (!text.empty()) text += "\r\n";
  // Tested after the CR LF: 20,478 characters become 20,480, then 19,968 before the piece.
  if (text.size() > kTrimAbove) text.erase(0, kTrimCount);
  text += piece;
}

}  // namespace

std::string AddEntry(const std::string& text, const std::string& name, const std::string& date,
                     const std::string& comment) {
  std::string out = text;
  AppendPiece(out, name + " " + date + ">");
  AppendPiece(out, comment);
  AppendPiece(out, "----------------------\r\n");
  return out;
}

}  // namespace comments
