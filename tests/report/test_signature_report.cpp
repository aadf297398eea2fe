// The printed report of fixed signed files, rendered to PDF (A4, 600 dpi) and read back.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>

#include "records/printout_code.h"
#include "records/report_text.h"
#include "report/record_picture.h"
#include "report/signature_report.h"
#include "report_fixture.h"

using namespace reportfix;

namespace {

constexpr double kPixel = 72.0 / 600.0;  // one device pixel in points

class SignatureReport : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApp(); }

  std::vector<Page> Render(const CSignatureFile& file, const QString& status = QStringLiteral(
                                                           "Signature is valid. Checked 2026-03-16 10:20.")) {
    pdf = dir.filePath(QStringLiteral("report.pdf"));
    report::ReportSettings settings;
    settings.footerClosingText = QStringLiteral("www.quillora.example");
    QString error;
    EXPECT_TRUE(report::WriteReportPdf(pdf, file, status, settings, error)) << error.toStdString();
    return ReadPages(pdf);
  }

  static bool Overlaps(const Word& w, const QrSymbol& q) {
    return w.xMin < q.xMax && w.xMax > q.xMin && w.yMin < q.yMax && w.yMax > q.yMin;
  }

  // Every word of page 1 stays clear of the QR code, whose text is the file's printout code.
  void ExpectCodeClearOfText(const CSignatureFile& file, const Page& page1) {
    const QrSymbol q = ReadQr(pdf, 1, dir.path());
    ASSERT_TRUE(q.found);
    EXPECT_EQ(q.data, records::PrintoutCode(file));
    EXPECT_GT(q.xMax - q.xMin, 40.0);  // the polygon was read
    for (const Word& w : page1.words) EXPECT_FALSE(Overlaps(w, q)) << w.text.toStdString();
  }

  QTemporaryDir dir;
  QString pdf;
};

TEST_F(SignatureReport, FirstPageOfFourSignaturesAndOneDetailPageEach) {
  auto file = MakeFile();
  const auto pages = Render(*file);
  // Summary, one certificate page, four signature pages.
  ASSERT_EQ(pages.size(), 6u);
  const Page& p = pages[0];

  // Title centred on the printable width.
  const Word* title = p.Find(QStringLiteral("Digital"));
  ASSERT_TRUE(title);
  const Word* titleEnd = p.Find(QStringLiteral("signature"));
  ASSERT_TRUE(titleEnd);
  const double margin = 6.35 / 25.4 * 72;
  EXPECT_NEAR((title->xMin + titleEnd->xMax) / 2, p.width / 2, 2.0);

  // Certificate block beside the logo: its text starts one left margin right of the picture.
  const std::string page1 = LayoutText(pdf, 1);
  EXPECT_NE(page1.find("Certificate information"), std::string::npos);
  EXPECT_NE(page1.find("CertID 7, 2048 Bit RSA, Valid to 2030-01-02."), std::string::npos);
  const Word* certName = p.Find(QStringLiteral("Acme"));
  ASSERT_TRUE(certName);
  EXPECT_NEAR(certName->xMin, margin + (200 + 200 + 312 * 600 / 96) * kPixel, 2.0);

  // The colon column: one colon per description row, all at the same x, values right of it.
  std::vector<const Word*> colons;
  for (const Word& w : p.words)
    if (w.text.startsWith(QLatin1Char(':'))) colons.push_back(&w);
  // The first row's colon follows its label at once; six more description rows, two hashes, the status.
  ASSERT_TRUE(p.Find(QStringLiteral("Path:")));
  ASSERT_EQ(colons.size(), 9u);
  for (const Word* c : colons) EXPECT_NEAR(c->xMin, colons[0]->xMin, 0.5);
  for (const char* value : {"/home/ann/reports/q3-report.pdf", "Quarterly", "PRJ-42", "Released"}) {
    const Word* v = p.Find(QString::fromLatin1(value));
    ASSERT_TRUE(v) << value;
    EXPECT_GT(v->xMin, colons[0]->xMax);
  }

  // Hashes wrap inside the column: every hex word lies right of the colons.
  const QString fileHash = QString::fromStdString(records::HashText(file->m_pFileHash.data(), 64));
  QString hashWords;
  for (const Word& w : p.words) {
    if (w.text.size() >= 8 && w.text.contains(QRegularExpression(QStringLiteral("^[0-9A-F]+$")))) {
      EXPECT_GT(w.xMin, colons[0]->xMax) << w.text.toStdString();
      EXPECT_LE(w.xMax, p.width - margin + 1) << w.text.toStdString();
      hashWords += w.text;
    }
  }
  EXPECT_TRUE(hashWords.startsWith(fileHash)) << hashWords.toStdString();

  // The window's verdict with the next-pages sentence.
  EXPECT_NE(page1.find("Signature is valid. Checked 2026-03-16 10:20."), std::string::npos);
  EXPECT_NE(page1.find("For more info about digital signature see next pages."), std::string::npos);

  // Four boxes in one row, a quarter of the printable width apart.
  double x[4];
  for (int i = 0; i < 4; ++i) {
    const Word* n = p.Find(QString::number(i + 1));
    ASSERT_TRUE(n);
    x[i] = p.Find(QStringLiteral("Signer"), i)->xMin;
    EXPECT_NEAR(p.Find(QStringLiteral("Signer"), i)->yMin, p.Find(QStringLiteral("Signer"), 0)->yMin, 0.5);
  }
  const double quarter = (p.width - 2 * margin - 400 * kPixel) / 4;
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(x[i] - x[i - 1], quarter, 1.0);
  for (const char* status : {"Signed as Approved", "Waiting for signature", "Signed as not Approved"})
    EXPECT_NE(page1.find(status), std::string::npos) << status;
  // The waiting signer's box, the first, has no date: the strip's mark stands there.
  const Word* dashes = p.Find(QStringLiteral("-----"));
  ASSERT_TRUE(dashes);
  EXPECT_NEAR(dashes->xMin, x[0], 1.0);
  for (const Word& w : p.words) {
    if (w.text == QLatin1String("2026-03-14")) {
      EXPECT_GT(w.xMin, x[0] + 1.0);
    }
  }

  // The footer of every page, at page height − 100 pixels.
  for (size_t i = 0; i < pages.size(); ++i) {
    const Word* page = pages[i].Find(QStringLiteral("Page"));
    ASSERT_TRUE(page) << i;
    EXPECT_EQ(pages[i].words[&*page - &pages[i].words[0] + 1].text, QString::number(i + 1));
    EXPECT_NEAR(page->yMin, p.height - margin - 100 * kPixel, 3.0);
    EXPECT_TRUE(
        pages[i].Text().contains(QStringLiteral("Digital signature by Quillora www.quillora.example")));
  }

  // Detail pages: the certificate, then every signature in the order the strip shows them: the
  // waiting Signer 2 first, then the signed ones (all of one day) in list order.
  EXPECT_TRUE(
      pages[1].Text().startsWith(QStringLiteral("Certificate Details Company/Certificate Name: Acme Ltd")));
  const int shown[4] = {2, 1, 3, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(
        pages[2 + i].Text().startsWith(QStringLiteral("Signature Details Name: Signer %1,").arg(shown[i])))
        << pages[2 + i].Text().toStdString();
  }
  // The boxes of the first page in the same order.
  EXPECT_LT(p.Text().indexOf(QStringLiteral("Signer 2")), p.Text().indexOf(QStringLiteral("Signer 1")));
  ExpectCodeClearOfText(*file, p);

  // Arial where installed, else its metric twin; regular and bold, embedded.
  const QString family = report::ReportFontFamily();
  const bool arial = family == QLatin1String("Arial");
  EXPECT_TRUE(arial || family == QLatin1String("Liberation Sans")) << family.toStdString();
  const std::string fonts = reportfix::Run("pdffonts " + Quote(pdf));
  EXPECT_NE(fonts.find(arial ? "Arial" : "LiberationSans-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find(arial ? "\nArial" : "\nLiberationSans "), std::string::npos) << fonts;
}

TEST_F(SignatureReport, RowsOfBoxes) {
  struct Case {
    int signatures;
    std::string longName;
    std::vector<int> rowSizes;
  } cases[] = {
      {5, "", {4, 1}},
      // A name wider than a quarter of the printable width widens the boxes.
      {5, "Dr. Maximiliane Alexandra von Hohenberg-Schwarzenfeld", {2, 2, 1}},
      // A name wider than the page: one box per row, the name wrapped inside the page.
      {2,
       std::string(30, 'W') + " " + std::string(30, 'W') + " " + std::string(30, 'W') + " " +
           std::string(30, 'W'),
       {1, 1}},
  };
  for (const Case& c : cases) {
    FileOptions o;
    o.signatures = c.signatures;
    auto file = MakeFile(o);
    if (!c.longName.empty()) file->m_SignatureList[0]->m_sName = c.longName;
    const auto pages = Render(*file);
    // The boxes fill page 1 and, when they do not fit there, the pages before "Certificate Details".
    size_t boxPages = 0;
    while (boxPages < pages.size() &&
           !pages[boxPages].Text().startsWith(QStringLiteral("Certificate Details")))
      ++boxPages;
    ASSERT_GE(boxPages, 1u);
    EXPECT_EQ(pages.size(), boxPages + 1 + c.signatures) << c.longName;
    // Group the boxes by the y of their date line (a waiting signer's reads "-----").
    std::vector<int> sizes;
    for (size_t i = 0; i < boxPages; ++i) {
      const Page& p = pages[i];
      double rowY = -1;
      for (const Word& w : p.words) {
        if (w.text != QLatin1String("2026-03-14") && w.text != QLatin1String("-----")) continue;
        if (rowY < 0 || std::abs(rowY - w.yMin) > 1) {
          rowY = w.yMin;
          sizes.push_back(0);
        }
        ++sizes.back();
      }
      for (const Word& w : p.words) EXPECT_LE(w.xMax, p.width - 6.35 / 25.4 * 72 + 1) << w.text.toStdString();
    }
    EXPECT_EQ(sizes, c.rowSizes) << c.longName;
    // Nothing of the name is lost.
    if (!c.longName.empty()) {
      EXPECT_TRUE(pages[0]
                      .Text()
                      .remove(QLatin1Char(' '))
                      .contains(QString::fromStdString(c.longName).remove(QLatin1Char(' '))));
    }
  }
}

TEST_F(SignatureReport, DemoCertificateNoHashEmptyListAndBrokenPicture) {
  {
    FileOptions o;
    o.certificate = false;
    o.fileHash = false;
    o.signatures = 0;
    auto file = MakeFile(o);
    const auto pages = Render(*file, QStringLiteral("Document unsigned."));
    // The summary alone: no certificate section without certificates, no blank page at the end.
    ASSERT_EQ(pages.size(), 1u);
    const std::string page1 = LayoutText(pdf, 1);
    EXPECT_TRUE(QString::fromStdString(page1).contains(
        QRegularExpression(QStringLiteral("Certificate information: +Demo Certificate\\."))))
        << page1;
    // The file hash row is there, empty: "Info Hash" follows two lines below.
    const Word* fileHash = pages[0].Find(QStringLiteral("File"), 0);
    const Word* infoHash = pages[0].Find(QStringLiteral("Info"));
    ASSERT_TRUE(fileHash && infoHash);
    EXPECT_GT(infoHash->yMin - fileHash->yMin, 1.8 * (fileHash->yMax - fileHash->yMin));
    EXPECT_FALSE(ReadQr(pdf, 1, dir.path()).found);  // no file hash, nothing to tie the paper to
  }
  {
    FileOptions o;
    o.signatures = 2;
    auto file = MakeFile(o);
    const uint8_t broken[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    file->m_SignatureList[0]->SetPicture(broken, sizeof broken);
    file->m_CertificateList[0]->SetPicture(broken, sizeof broken);
    const auto pages = Render(*file);
    ASSERT_EQ(pages.size(), 4u);
    const std::string page1 = LayoutText(pdf, 1);
    EXPECT_NE(page1.find("Certificate information :"), std::string::npos);  // no logo
    EXPECT_NE(page1.find("Signer 1"), std::string::npos);
    EXPECT_NE(page1.find("Signer 2"), std::string::npos);
  }
}

// Outside texts are printed as they are, and long ones wrap and break pages without losing a word.
TEST_F(SignatureReport, LongOutsideTextsKeepEveryWord) {
  auto file = MakeFile();
  QStringList titleWords, contactWords;
  for (int i = 0; titleWords.join(' ').size() < 5000; ++i) titleWords << QStringLiteral("title%1").arg(i);
  for (int i = 0; contactWords.join(' ').size() < 20000; ++i)
    contactWords << QStringLiteral("contact%1").arg(i);
  file->m_sTitle = "<b>not bold</b> &amp; " + titleWords.join(' ').toStdString();
  file->m_SignatureList[2]->m_sContact = contactWords.join(' ').toStdString();
  file->ComputeFullHash();
  const auto pages = Render(*file);
  ASSERT_GT(pages.size(), 8u);
  QStringList all;
  for (const Page& p : pages)
    for (const Word& w : p.words) all << w.text;
  const QSet<QString> printed(all.begin(), all.end());
  for (const QStringList* words : {&titleWords, &contactWords})
    for (const QString& w : *words) EXPECT_TRUE(printed.contains(w)) << w.toStdString();
  for (const char* w : {"<b>not", "bold</b>", "&amp;"}) EXPECT_TRUE(printed.contains(QLatin1String(w))) << w;
  // The title runs over page 1 into the next, and still not into the code.
  ExpectCodeClearOfText(*file, pages[0]);
}

// JPEG pictures bring their white paper back as near-white noise; the report takes all of it as
// paper, fades what is almost paper and keeps the ink.
TEST(RecordPicture, PaperIsTransparentAndInkIsKept) {
  struct Case {
    QRgb in;
    int alpha;
    QRgb out;  // the colour of an opaque result
  } cases[] = {
      {qRgb(255, 255, 255), 0, 0},
      {qRgb(250, 252, 247), 0, 0},  // JPEG noise on paper
      {qRgb(240, 244, 255), 0, 0},
      {qRgb(232, 236, 250), 0, 0},
      {qRgb(215, 215, 215), 255, qRgb(235, 235, 235)},  // halfway: faded halfway to white
      {qRgb(20, 35, 126), 255, qRgb(20, 35, 126)},      // ink
      {qRgb(255, 255, 180), 255, qRgb(255, 255, 180)},  // a pale colour of a logo
      {qRgb(208, 100, 100), 255, qRgb(208, 100, 100)},
  };
  QImage image(static_cast<int>(std::size(cases)), 1, QImage::Format_RGB32);
  for (int i = 0; i < image.width(); ++i) image.setPixel(i, 0, cases[i].in);
  const QImage out = report::PaperToTransparent(image);
  for (int i = 0; i < image.width(); ++i) {
    const QRgb c = out.pixel(i, 0);
    EXPECT_EQ(qAlpha(c), cases[i].alpha) << i;
    if (cases[i].alpha) {
      EXPECT_EQ(c, cases[i].out) << i << std::hex << " " << c;
    }
  }
}

// Page 1 as a printer at 600 dpi shows it, rendered without smoothing, so that every grey pixel
// on it comes from a picture: the signature pictures and the logo print as ink on white paper,
// without boxes of speckles around the strokes.
TEST_F(SignatureReport, PicturesPrintWithoutHaloBoxes) {
  FileOptions o;
  o.signatures = 3;
  auto file = MakeFile(o);
  const auto logo = InkJpeg(312, 80, QColor(13, 71, 161));
  file->m_CertificateList[0]->SetPicture(logo.data(), logo.size());
  const auto picture = InkJpeg(162, 54, QColor(26, 35, 126));
  for (auto& s : file->m_SignatureList) s->SetPicture(picture.data(), picture.size());
  file->ComputeFullHash();
  Render(*file);
  const GrayPage page = RenderGray(pdf, 1, 600, dir.path(), "-aa no -aaVector no");
  ASSERT_FALSE(page.pixels.empty());

  // Ink, grown by four picture pixels (25 device pixels): the strokes with their own soft edges.
  const int grow = 25;
  std::vector<char> nearInk(page.pixels.size());
  for (size_t i = 0; i < nearInk.size(); ++i) nearInk[i] = page.pixels[i] < 128;
  // Marks every pixel within `grow` of a marked one along lines of `count` pixels `stride` apart.
  const auto spread = [&](int lines, int lineStride, int count, int stride) {
    std::vector<char> out(nearInk.size(), 0);
    for (int l = 0; l < lines; ++l) {
      const auto at = [&](int k) {
        return static_cast<size_t>(l) * lineStride + static_cast<size_t>(k) * stride;
      };
      for (int k = 0, last = -2 * grow; k < count; ++k) {
        if (nearInk[at(k)]) last = k;
        out[at(k)] = k - last <= grow;
      }
      for (int k = count - 1, next = count + 2 * grow; k >= 0; --k) {
        if (nearInk[at(k)]) next = k;
        out[at(k)] |= next - k <= grow;
      }
    }
    nearInk.swap(out);
  };
  spread(page.height, page.width, page.width, 1);
  spread(page.width, 1, page.height, page.width);
  long inkPixels = 0, speckles = 0;
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    const unsigned char v = page.pixels[i];
    inkPixels += v < 128;
    speckles += v >= 160 && v < 250 && !nearInk[i];
  }
  EXPECT_GT(inkPixels, 200000);  // the text, the code and the pictures are there
  EXPECT_LT(speckles, 100) << "light grey pixels away from any ink";
}

}  // namespace
