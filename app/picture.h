// Pictures carried by records (signature pictures, company logos): JPEG encoding and decoding
// through libjpeg, the loaders for picture files, and the rule that fits a picture into its box.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class IPrompter;

namespace picture {

// Quality of the JPEG pictures stored in records.
constexpr int kRecordJpegQuality = 95;

// Encodes the picture as a baseline JPEG of the given quality at 24 bits per pixel (RGB).
// Transparent pixels are laid over white. False for a null picture or an encoder error.
bool EncodeJpeg(const QImage& image, int quality, std::vector<uint8_t>& out);

// Decodes JPEG bytes for display. Any bytes are accepted: a broken stream gives a null image.
QImage DecodeJpeg(const uint8_t* data, size_t size);
inline QImage DecodeJpeg(const std::vector<uint8_t>& data) { return DecodeJpeg(data.data(), data.size()); }

// The size a w×h picture is scaled to so that it fits a W×H box with its aspect ratio kept.
// A picture that already fits keeps its own size.
QSize FitIntoBox(QSize picture, QSize box);

// Scales (when larger than the box), converts to 24 bits per pixel and encodes as the record
// stores a picture. Empty on failure.
std::vector<uint8_t> RecordPictureBytes(const QImage& image, QSize box);

// The picture-file chooser's settings.
extern const char* const kOpenFilter;   // "Bmp|*.bmp|Jpg|*.jpg|..."
extern const char* const kOpenPattern;  // "*.jpg": the chooser starts on JPEG pictures
extern const char* const kUnsupportedFormatText;

// Decoder chosen by a file's lower-cased extension: "bmp", "jpg", "gif", "ico", "wbmp", "wmf",
// or an empty text when the extension names none of them.
QString FormatForPath(const QString& path);

// Loads a picture file. JPEG files go through libjpeg, the other formats through Qt's image
// readers; WMF cannot be decoded here and fails. An unknown format is handed to the readers
// without a format. A null image means the picture failed to load.
QImage LoadFile(const QString& path);

// Which screen asks: the two request screens word the size question slightly differently.
enum class EScreen { CertificateRequest, SignatureRequest };

// The size question shown when a picture differs from the box.
QString SizeQuestion(EScreen screen, QSize picture, QSize box);

// Picture acceptance after a successful load: asks about a picture whose size differs from the
// box, then gives the bytes to store in the record. Nothing (the record keeps its old picture)
// when the person answers No or the encoder fails.
std::optional<std::vector<uint8_t>> Accept(IPrompter& prompter, EScreen screen, const QImage& image,
                                           QSize box);

}  // namespace picture
