// The SMTP reply reader takes any bytes in any split: it never keeps more than its buffer, gives a
// three-digit code or -1, and reads the same reply however the bytes arrive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/mime_encoding.h"
#include "mail/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the bytes arrive in.
  size_t piece = data[0] % 64 + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  CSmtpReplyReader whole;
  whole.Reset();
  size_t usedWhole = whole.Feed(text, length);
  if (usedWhole > length) abort();

  CSmtpReplyReader pieces;
  pieces.Reset();
  size_t usedPieces = 0;
  for (size_t pos = 0; pos < length && !pieces.Complete(); pos += piece) {
    size_t n = length - pos < piece ? length - pos : piece;
    size_t used = pieces.Feed(text + pos, n);
    if (used > n) abort();
    usedPieces += used;
  }
  if (usedPieces != usedWhole || pieces.Complete() != whole.Complete() || pieces.Code() != whole.Code() ||
      pieces.Text() != whole.Text())
    abort();
  if (whole.Text().size() > CSmtpReplyReader::kBufferSize) abort();
  if (whole.Code() != -1 && (whole.Code() < 0 || whole.Code() > 999 || !whole.Complete())) abort();

  // The AUTH prompt decoder takes the same bytes.
  std::string decoded;
  mime::DecodeBase64(whole.Text(), decoded);
  return 0;
}
