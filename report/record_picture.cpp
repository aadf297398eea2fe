#include "report/record_picture.h"

namespace report {
namespace {

// The density of a JFIF APP0 segment right after the start of image: units 1 dots per inch,
// 2 dots per centimetre; anything else states no resolution.
void ReadDensity(const std::vector<uint8_t>& b, RecordPicture& out) {
  if (b.size() < 18 || b[2] != 0xFF || b[3] != 0xE0) return;
  if (b[6] != 'J' || b[7] != 'F' || b[8] != 'I' || b[9] != 'F' || b[10] != 0) return;
  const int units = b[13];
  const int x = b[14] << 8 | b[15], y = b[16] << 8 | b[17];
  if (x == 0 || y == 0) return;
  if (units == 1) {
    out.dpiX = x;
    out.dpiY = y;
  } else if (units == 2) {
    out.dpiX = x * 2.54;
    out.dpiY = y * 2.54;
  }
}

}  // namespace

RecordPicture DecodeRecordPicture(const std::vector<uint8_t>& bytes) {
  RecordPicture out;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return out;
  QImage image;
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG")) return out;
  ReadDensity(bytes, out);
  // White is the picture's transparent colour: it never covers what lies beneath.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
  }
  out.image = image;
  return out;
}

}  // namespace report
