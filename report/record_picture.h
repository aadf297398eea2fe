// Pictures carried by records (company logos, signature pictures) as the report prints them.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

namespace report {

struct RecordPicture {
  QImage image;                 // white made transparent
  double dpiX = 96, dpiY = 96;  // the resolution the JPEG states, 96 when it states none
};

// Decodes a JPEG picture; a null image for anything that does not decode as one.
RecordPicture DecodeRecordPicture(const std::vector<uint8_t>& bytes);

}  // namespace report
