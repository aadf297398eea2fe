#include "report/record_picture.h"

#include <algorithm>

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

QImage PaperToTransparent(const QImage& picture) {
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  constexpr int kSpan = kPaperLevel - kInkLevel;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = line[x];
      const int lightness = std::min({qRed(c), qGreen(c), qBlue(c)});
      if (lightness >= kPaperLevel) {
        line[x] = qRgba(255, 255, 255, 0);
      } else if (lightness > kInkLevel) {
        // Faded towards white by how close the pixel is to paper, so that no edge shows where
        // the transparent paper begins.
        const int ink = kPaperLevel - lightness;
        const auto fade = [&](int v) { return 255 - (255 - v) * ink / kSpan; };
        line[x] = qRgb(fade(qRed(c)), fade(qGreen(c)), fade(qBlue(c)));
      }
    }
  }
  return image;
}

RecordPicture DecodeRecordPicture(const std::vector<uint8_t>& bytes) {
  RecordPicture out;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return out;
  QImage image;
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG")) return out;
  ReadDensity(bytes, out);
  out.image = PaperToTransparent(image);
  return out;
}

}  // namespace report
