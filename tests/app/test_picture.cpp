/*
 * Checks how pictures are encoded, decoded, scaled, accepted and loaded. Generated gradients go
 * through the JPEG encoder and back, and the result is compared by pixel difference or by size,
 * once also against Qt's own decoder. Acceptance runs against a scripted prompter: answers are
 * queued before the call, and the recorded calls then show whether a question was asked and in
 * which words. File loading is tried on files written into a temporary folder, including ones that
 * must fail.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdlib>

#include "app/picture.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"

namespace {

// Red grows with x, green with y and blue stays constant, so swapped channels or a mirrored
// picture would show up as a large difference. The smooth slopes also lose little in JPEG.
QImage Gradient(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
  return image;
}

// Mean absolute difference per channel of two equally sized pictures.
double MeanDifference(const QImage& a, const QImage& b) {
  // The loops follow a's size and read b at the same positions, so b must not be smaller. The
  // result lies between 0 and 255.
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// First entry of the first quantisation table (the luminance DC step).
int FirstQuantStep(const std::vector<uint8_t>& jpeg) {
  // Skips the two start bytes and looks for the marker FF DB. Two length bytes and one byte for
  // precision and table number follow it, so the first entry sits at i + 5; -1 means no table was
  // found.
  for (size_t i = 2; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  return -1;
}

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQApp(); }
};

TEST_F(PictureTest, JpegRoundTripIs24BitQuality95) {
  const QImage source = Gradient(162, 54);
  std::vector<uint8_t> jpeg;
  // At quality 95 libjpeg scales its tables to 200 - 2 x 95 = 10 percent, so the first step
  // becomes (16 x 10 + 50) / 100 = 2 in whole numbers.
  ASSERT_TRUE(picture::EncodeJpeg(source, picture::kRecordJpegQuality, jpeg));
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Quality 95 scales the standard luminance table (DC step 16) to 2.
  EXPECT_EQ(FirstQuantStep(jpeg), 2);

  const QImage decoded = picture::DecodeJpeg(jpeg);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), source.size());
  EXPECT_EQ(decoded.format(), QImage::Format_RGB888);
  // JPEG is lossy, so the source is matched within a tolerance. The bound between the two decoders
  // below is tighter, as both read the same bytes.
  EXPECT_LT(MeanDifference(source, decoded), 2.5);

  // An independent decoder reads the same picture.
  QImage viaQt;
  ASSERT_TRUE(viaQt.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPG"));
  EXPECT_EQ(viaQt.size(), source.size());
  EXPECT_EQ(viaQt.depth(), 32);  // Qt's own RGB32 form of a three-component JPEG
  EXPECT_LT(MeanDifference(viaQt, decoded), 1.0);
}

TEST_F(PictureTest, TransparentPixelsBecomeWhite) {
  QImage image(8, 8, QImage::Format_ARGB32);
  // Qt::transparent has zero in its colour channels too, so merely dropping the alpha would give
  // black. The limit of 250 leaves room for coding loss.
  image.fill(Qt::transparent);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(picture::EncodeJpeg(image, 95, jpeg));
  const QImage decoded = picture::DecodeJpeg(jpeg);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_GE(qRed(decoded.pixel(4, 4)), 250);
}

TEST_F(PictureTest, DecoderSurvivesAnyBytes) {
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(picture::EncodeJpeg(Gradient(40, 30), 95, jpeg));
  EXPECT_TRUE(picture::DecodeJpeg(nullptr, 0).isNull());
  const std::vector<uint8_t> notJpeg = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(picture::DecodeJpeg(notJpeg).isNull());
  // Cut headers, flipped bytes: never a crash; whatever comes back has the right size or none.
  std::srand(7);
  // A cut at 3 leaves only the start marker and one more byte; later cuts reach further into the
  // stream, where a partly decoded picture is acceptable as long as its size is right.
  for (size_t cut : {3u, 20u, 100u, 300u}) {
    std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + std::min(cut, jpeg.size()));
    const QImage image = picture::DecodeJpeg(part);
    EXPECT_TRUE(image.isNull() || image.size() == QSize(40, 30));
  }
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> broken = jpeg;
    // The XOR value is 1 to 255, never 0, so each step really changes the byte it hits.
    for (int k = 0; k < 8; ++k)
      broken[std::rand() % broken.size()] ^= static_cast<uint8_t>(1 + std::rand() % 255);
    // The result is not checked, because a changed byte may lie in the header's width or height;
    // the call only has to return.
    picture::DecodeJpeg(broken);
  }
}

TEST_F(PictureTest, FitIntoBoxKeepsAspectRatioAndTruncates) {
  struct Case {
    // Worked rows: 400x80 is too wide, so the width becomes 312 and the height 312 x 80 / 400 =
    // 62.4, cut to 62. For 163x54 the height is 162 x 54 / 163 = 53.7, cut to 53.
    QSize picture, box, expected;
  } cases[] = {
      {{312, 80}, {312, 80}, {312, 80}},                                      // exact
      {{624, 160}, {312, 80}, {312, 80}},                                     // same ratio, larger
      {{100, 50}, {312, 80}, {100, 50}},                                      // smaller keeps its size
      {{400, 80}, {312, 80}, {312, 62}},                                      // wider: W x trunc(W*h/w)
      {{100, 200}, {312, 80}, {40, 80}},                                      // taller: trunc(H*w/h) x H
      {{500, 100}, {162, 54}, {162, 32}}, {{163, 54}, {162, 54}, {162, 53}},  // one pixel too wide
      {{100, 61}, {162, 54}, {88, 54}},                                       // trunc(54*100/61) = 88
  };
  for (const Case& c : cases)
    EXPECT_EQ(picture::FitIntoBox(c.picture, c.box), c.expected)
        << c.picture.width() << "x" << c.picture.height();
}

TEST_F(PictureTest, AcceptanceAsksAboutOtherSizesAndScales) {
  // For 1000x2 the height would be 312 x 2 / 1000 = 0.6, cut to 0; it is raised to 1 so that the
  // stored picture is not empty.
  const QSize box(312, 80);
  struct Case {
    QSize size;
    bool asked;
    bool answer;
    QSize stored;  // empty: nothing stored
  } cases[] = {
      {{312, 80}, false, false, {312, 80}},  // exact size: no question at all
      {{624, 160}, true, true, {312, 80}},  {{624, 160}, true, false, {}},
      {{100, 50}, true, true, {100, 50}},   {{1000, 2}, true, true, {312, 1}},  // a thin strip keeps a pixel
  };
  for (const Case& c : cases) {
    CScriptedPrompter prompter;
    // Only the cases that expect a question queue an answer, and ScriptUsed below then confirms
    // that it was consumed.
    if (c.asked) prompter.questions.push_back(c.answer);
    auto bytes = picture::Accept(prompter, picture::EScreen::CertificateRequest,
                                 Gradient(c.size.width(), c.size.height()), box);
    EXPECT_TRUE(prompter.ScriptUsed());
    if (c.stored.isEmpty()) {
      EXPECT_FALSE(bytes.has_value());
    } else {
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(picture::DecodeJpeg(*bytes).size(), c.stored);
    }
    if (c.asked) {
      ASSERT_EQ(prompter.calls.size(), 1u);
      EXPECT_EQ(prompter.calls[0],
                "question:  The size of this picture is " + std::to_string(c.size.width()) + "x" +
                    std::to_string(c.size.height()) +
                    " pixels. The recommended size is 312 x 80.\r\nPlease use appropriate picture editor "
                    "to modify it.\r\n\r\nDo you still want to use this image (it will be resized)?");
    } else {
      EXPECT_TRUE(prompter.calls.empty());
    }
  }
  // The signature screen words the question slightly differently and has one blank line less, so
  // both texts are pinned in full.
  EXPECT_EQ(picture::SizeQuestion(picture::EScreen::SignatureRequest, {10, 20}, {162, 54}),
            " The size of the picture is 10x20 pixels. The recommended size is 162 x 54.\r\nPlease use "
            "appropriate picture editor to modify it.\r\nDo you still want to use this image (it will be "
            "resized)?");
}

TEST_F(PictureTest, LoadsTheFileFormatsByExtension) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QImage source = Gradient(32, 32);
  // Written by Qt's writers; read back through the loader (JPEG through libjpeg).
  for (const char* ext : {"bmp", "jpg", "ico", "wbmp"}) {
    const QString path = dir.filePath(QString("pic.") + ext);
    // The temporary QByteArray lives until the end of the full expression, so the pointer from
    // constData stays valid throughout save.
    ASSERT_TRUE(source.save(path, QByteArray(ext).toUpper() == "JPG" ? "JPG" : QByteArray(ext).constData()))
        << ext;
    EXPECT_EQ(picture::FormatForPath(path), ext);
    const QImage loaded = picture::LoadFile(path);
    // Only the size is compared: JPEG changes pixel values and WBMP keeps just black and white.
    EXPECT_EQ(loaded.size(), QSize(32, 32)) << ext;
  }
  EXPECT_EQ(picture::FormatForPath("/x/PIC.JPG"), "jpg");
  // Upper-case extensions select the same decoder.
  const QString upper = dir.filePath("UP.JPG");
  ASSERT_TRUE(source.save(upper, "JPG"));
  EXPECT_FALSE(picture::LoadFile(upper).isNull());
  // An unknown extension is still tried from the content.
  const QString png = dir.filePath("pic.xyz");
  ASSERT_TRUE(source.save(png, "PNG"));
  EXPECT_EQ(picture::FormatForPath(png), "");
  EXPECT_EQ(picture::LoadFile(png).size(), QSize(32, 32));
  // Metafiles, missing files and garbage fail to load.
  QFile wmf(dir.filePath("pic.wmf"));
  ASSERT_TRUE(wmf.open(QIODevice::WriteOnly));
  wmf.write("\xD7\xCD\xC6\x9A garbage");
  // Closing flushes the buffered bytes, so the loader finds them on disk.
  wmf.close();
  EXPECT_TRUE(picture::LoadFile(wmf.fileName()).isNull());
  EXPECT_TRUE(picture::LoadFile(dir.filePath("missing.jpg")).isNull());
  QFile junk(dir.filePath("junk.jpg"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture at all");
  junk.close();
  EXPECT_TRUE(picture::LoadFile(junk.fileName()).isNull());
}

}  // namespace
