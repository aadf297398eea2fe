// Pictures carried by records (company logos, signature pictures) as the report prints them.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

namespace report {

// Pictures are JPEG files: the white paper around a signature or a logo comes back from them as
// near-white noise in every 8 x 8 block that holds a stroke. On a printer such pixels are dithered
// into speckled boxes around the picture. Every pixel at least kPaperLevel light in each channel is
// therefore paper (transparent white), pixels down to kInkLevel are faded towards white, darker
// ones are kept as they are. The mask stays one bit deep (no partial transparency), which printers
// and PostScript conversion take as it is.
constexpr int kPaperLevel = 0xE6;
constexpr int kInkLevel = 0xC8;

// The picture with its paper made transparent (see above), as ARGB32.
QImage PaperToTransparent(const QImage& picture);

struct RecordPicture {
  QImage image;                 // paper made transparent
  double dpiX = 96, dpiY = 96;  // the resolution the JPEG states, 96 when it states none
};

// Decodes a JPEG picture; a null image for anything that does not decode as one.
RecordPicture DecodeRecordPicture(const std::vector<uint8_t>& bytes);

}  // namespace report
