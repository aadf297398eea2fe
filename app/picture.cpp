/*
 * Converts pictures between files, QImage and the JPEG bytes a record stores. A chosen file goes
 * through LoadFile, which picks a decoder by extension; Accept then asks about a size that differs
 * from the box, and RecordPictureBytes shrinks and encodes the result. Stored bytes become a
 * picture again through DecodeJpeg. Both libjpeg functions share one error scheme: a fatal error
 * jumps back to their setjmp branch, which frees what was built and reports failure.
 */
#include "app/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "settings/prompter.h"

namespace picture {

const char* const kOpenFilter = "Bmp|*.bmp|Jpg|*.jpg|Gif|*.gif|Ico|*.ico|Wbmp|*.wbmp|Wmf|*.wmf|other|*.*|";
const char* const kOpenPattern = "*.jpg";
const char* const kUnsupportedFormatText =
    " The choosen format is not supported, please use JPG, BMP, GIF, or ICO.";

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the caller.
struct SJpegError {
  // Must stay the first member: libjpeg keeps a pointer to mgr, and OnJpegError casts it back to
  // SJpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<SJpegError*>(cinfo->err);
  longjmp(err->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings stay silent

}  // namespace

bool EncodeJpeg(const QImage& image, int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;

  // 24 bits per pixel; anything transparent is laid over white first.
  QImage rgb(image.size(), QImage::Format_RGB888);
  rgb.fill(Qt::white);
  {
    // The inner scope ends the painting before libjpeg reads the rows.
    QPainter painter(&rgb);
    painter.drawImage(0, 0, image);
  }

  jpeg_compress_struct cinfo;
  SJpegError err;
  // With a null buffer jpeg_mem_dest allocates the output itself; it belongs to this function, so
  // both the error branch and the normal end free it.
  unsigned char* buffer = nullptr;
  unsigned long bufferSize = 0;
  // Set up before jpeg_create_compress, which can already report an error. jpeg_std_error fills in
  // the default handlers, so the two replacements have to follow it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    out.clear();
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &bufferSize);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are fetched one by one because QImage pads them to four bytes: a 5 pixel row has 15
    // bytes of colour but takes 16.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(buffer, buffer + bufferSize);
  free(buffer);
  return !out.empty();
}

QImage DecodeJpeg(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return {};

  jpeg_decompress_struct cinfo;
  SJpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  // Declared before setjmp so that the jump back sees a defined value.
  QImage* volatile result = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    // Still null when the error came before the allocation, which delete accepts.
    delete result;
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  // Colour pictures come out as RGB, grey ones as grey; CMYK and the rest are refused.
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && cinfo.num_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // A picture larger than any screen is refused rather than allocated.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > 16384 ||
      cinfo.image_height > 16384) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  // The main decoding buffers are allocated here, which is why the colour and size checks come
  // first.
  jpeg_start_decompress(&cinfo);
  result = new QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                      grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  // QImage is null when its memory could not be had; the jump reuses the cleanup of the error
  // branch.
  if (result->isNull()) longjmp(err.jump, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = result->scanLine(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  QImage image = std::move(*result);
  delete result;
  return image;
}

// A 400x300 picture in a 312x80 box is limited by its height (300*312 > 80*400) and becomes
// 106x80; 1000x100 is limited by its width and becomes 312x31. The products are 64-bit so that
// they cannot overflow, and a side of zero or less returns the picture's size unchanged.
QSize FitIntoBox(QSize picture, QSize box) {
  const qint64 w = picture.width(), h = picture.height(), W = box.width(), H = box.height();
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return picture;
  if (w <= W && h <= H) return picture;
  // h/w > H/W, compared without rounding: h·W > H·w.
  if (h * W > H * w) return QSize(static_cast<int>(H * w / h), static_cast<int>(H));
  return QSize(static_cast<int>(W), static_cast<int>(W * h / w));
}

std::vector<uint8_t> RecordPictureBytes(const QImage& image, QSize box) {
  std::vector<uint8_t> bytes;
  if (image.isNull()) return bytes;
  // The division truncates: 5000x1 in a 312x80 box gives 312x0.
  const QSize size = FitIntoBox(image.size(), box);
  // A very thin picture would truncate to nothing: it keeps at least one pixel each way.
  const QSize target(std::max(1, size.width()), std::max(1, size.height()));
  QImage scaled =
      target == image.size() ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The result can be ignored, since a failed encoding leaves bytes empty.
  EncodeJpeg(scaled, kRecordJpegQuality, bytes);
  return bytes;
}

QString FormatForPath(const QString& path) {
  QString ext = QFileInfo(path).suffix().toLower();
  static const char* const kKnown[] = {"bmp", "jpg", "gif", "ico", "wbmp", "wmf"};
  // Only these spellings match. "a.jpeg" gives an empty text, and LoadFile then lets Qt decide by
  // content.
  for (const char* known : kKnown)
    if (ext == QLatin1String(known)) return ext;
  return {};
}

QImage LoadFile(const QString& path) {
  const QString format = FormatForPath(path);
  if (format == "wmf") return {};  // no decoder for metafiles here
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  if (format == "jpg") {
    // Pictures larger than 64 MB are not signature pictures.
    if (file.size() > 64 * 1024 * 1024) return {};
    const QByteArray bytes = file.readAll();
    return DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  }
  QImageReader reader(&file, format.isEmpty() ? QByteArray() : format.toLatin1());
  // Orientation marks in the file are not applied, so the pixels keep their stored order.
  reader.setAutoTransform(false);
  if (format.isEmpty()) reader.setDecideFormatFromContent(true);
  QImage image = reader.read();
  return image;
}

QString SizeQuestion(EScreen screen, QSize picture, QSize box) {
  const char* text = screen == EScreen::CertificateRequest
                         ? " The size of this picture is %ix%i pixels. The recommended size is %i x %i.\r\n"
                           "Please use appropriate picture editor to modify it.\r\n\r\n"
                           "Do you still want to use this image (it will be resized)?"
                         : " The size of the picture is %ix%i pixels. The recommended size is %i x %i.\r\n"
                           "Please use appropriate picture editor to modify it.\r\n"
                           "Do you still want to use this image (it will be resized)?";
  return QString::asprintf(text, picture.width(), picture.height(), box.width(), box.height());
}

std::optional<std::vector<uint8_t>> Accept(IPrompter& prompter, EScreen screen, const QImage& image,
                                           QSize box) {
  if (image.isNull()) return std::nullopt;
  // An exact match skips the question; a smaller picture is asked about like a larger one.
  if (image.size() != box && !prompter.Question(SizeQuestion(screen, image.size(), box))) return std::nullopt;
  std::vector<uint8_t> bytes = RecordPictureBytes(image, box);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace picture
