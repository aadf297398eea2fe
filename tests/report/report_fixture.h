// Report tests: a GUI application on the offscreen platform, signed files built in memory, and the
// rendered PDF read back with pdftotext (texts and word boxes), pdftoppm (pixels) and zbarimg.
#pragma once

#include <openssl/sha.h>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "records/signature_data.h"
#include "records/signature_file.h"

namespace reportfix {

inline void EnsureGuiApp() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_report";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

// Standard output of a shell command; status receives its exit status.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string Quote(const QString& path) { return "'" + path.toStdString() + "'"; }

struct Word {
  double xMin, yMin, xMax, yMax;  // points, from the top-left corner of the page
  QString text;
};

struct Page {
  double width = 0, height = 0;  // points
  std::vector<Word> words;
  QString Text() const {
    QStringList all;
    for (const Word& w : words) all << w.text;
    return all.join(QLatin1Char(' '));
  }
  const Word* Find(const QString& text, int nth = 0) const {
    for (const Word& w : words)
      if (w.text == text && nth-- == 0) return &w;
    return nullptr;
  }
};

// The words of every page with their boxes (pdftotext -bbox).
inline std::vector<Page> ReadPages(const QString& pdf) {
  const QString html = QString::fromStdString(Run("pdftotext -bbox " + Quote(pdf) + " - 2>/dev/null"));
  std::vector<Page> pages;
  static const QRegularExpression tag(QStringLiteral(
      "<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">|<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" "
      "xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  for (auto it = tag.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    if (!m.captured(1).isEmpty()) {
      pages.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), {}});
    } else if (!pages.empty()) {
      QString text = m.captured(7);
      text.replace(QLatin1String("&lt;"), QLatin1String("<"))
          .replace(QLatin1String("&gt;"), QLatin1String(">"))
          .replace(QLatin1String("&quot;"), QLatin1String("\""))
          .replace(QLatin1String("&amp;"), QLatin1String("&"));
      pages.back().words.push_back({m.captured(3).toDouble(), m.captured(4).toDouble(),
                                    m.captured(5).toDouble(), m.captured(6).toDouble(), text});
    }
  }
  return pages;
}

// The text of one page laid out as lines (pdftotext -layout).
inline std::string LayoutText(const QString& pdf, int page) {
  const std::string p = std::to_string(page);
  return Run("pdftotext -layout -f " + p + " -l " + p + " " + Quote(pdf) + " - 2>/dev/null");
}

// One page rendered in grey (pdftoppm, with `options` such as "-aa no"), one byte per pixel.
struct GrayPage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  unsigned char At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline GrayPage RenderGray(const QString& pdf, int page, int dpi, const QString& dir,
                           const std::string& options = "") {
  const std::string p = std::to_string(page);
  const QString pgm = dir + QStringLiteral("/gray-page");
  Run("pdftoppm -r " + std::to_string(dpi) + " -gray " + options + " -f " + p + " -l " + p + " -singlefile " +
      Quote(pdf) + " " + Quote(pgm));
  // A binary PGM: "P5", width, height, maximum value, one blank, then one byte per pixel.
  const std::string bytes = Run("cat " + Quote(pgm + QStringLiteral(".pgm")));
  GrayPage g;
  int maxValue = 0, header = 0;
  if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &g.width, &g.height, &maxValue, &header) != 3 ||
      bytes.size() < static_cast<size_t>(header + 1) + static_cast<size_t>(g.width) * g.height) {
    ADD_FAILURE() << "cannot read page " << page << " rendered at " << dpi << " dpi";
    return {};
  }
  g.pixels.assign(bytes.begin() + header + 1,
                  bytes.begin() + header + 1 + static_cast<ptrdiff_t>(g.width) * g.height);
  return g;
}

struct QrSymbol {
  std::string data;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // points: the code with its quiet zone
  bool found = false;
};

// Reads the QR code of one page with zbarimg, and finds where it lies: the page rendered at 600 dpi,
// where a module of the code is 9 pixels, has solid black squares of 25 pixels only inside the code
// (text strokes and picture lines are thinner). The finder patterns' centres lie 3.5 modules inside
// the symbol, so the squares' centres grown by 8 modules cover the symbol and its quiet zone.
inline QrSymbol ReadQr(const QString& pdf, int page, const QString& dir) {
  const std::string p = std::to_string(page);
  const QString png = dir + QStringLiteral("/qr-page");
  Run("pdftoppm -r 150 -f " + p + " -l " + p + " -singlefile -png " + Quote(pdf) + " " + Quote(png));
  const QString xml = QString::fromStdString(Run("zbarimg --xml -q " + Quote(png + ".png") + " 2>/dev/null"));
  QrSymbol s;
  static const QRegularExpression data(QStringLiteral("<data><!\\[CDATA\\[(.*?)\\]\\]></data>"),
                                       QRegularExpression::DotMatchesEverythingOption);
  const auto m = data.match(xml);
  if (!m.hasMatch()) return s;
  s.found = true;
  s.data = m.captured(1).toStdString();

  const int dpi = 600, side = 25, grow = 8 * 9;
  const GrayPage image = RenderGray(pdf, page, dpi, dir);
  if (image.pixels.empty()) return s;
  std::vector<int> rows(image.width, 0);
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y) {
    int h = 0;
    for (int x = 0; x < image.width; ++x) {
      h = image.At(x, y) < 100 ? h + 1 : 0;
      rows[x] = h >= side ? rows[x] + 1 : 0;
      if (rows[x] >= side) {
        x0 = std::min(x0, x - side / 2);
        x1 = std::max(x1, x - side / 2);
        y0 = std::min(y0, y - side / 2);
        y1 = std::max(y1, y - side / 2);
      }
    }
  }
  if (x1 < 0) return s;
  const double pt = 72.0 / dpi;
  s.xMin = (x0 - grow) * pt;
  s.xMax = (x1 + grow) * pt;
  s.yMin = (y0 - grow) * pt;
  s.yMax = (y1 + grow) * pt;
  return s;
}

inline std::vector<uint8_t> Sha512(const std::string& data) {
  std::vector<uint8_t> out(64);
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

// A JPEG picture of the given pixel size: a thin dark frame and a diagonal on white.
inline std::vector<uint8_t> Jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  {
    QPainter p(&image);
    p.setPen(QPen(Qt::darkBlue, 1));  // thin: the QR finder looks for solid squares
    p.drawRect(2, 2, width - 5, height - 5);
    p.drawLine(0, height - 1, width - 1, 0);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A JPEG picture as people make them: smooth dark strokes on white paper, saved at an everyday
// quality, so that every block around a stroke carries near-white noise.
inline std::vector<uint8_t> InkJpeg(int width, int height, QColor ink) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 3));
    QPainterPath path(QPointF(0.05 * width, 0.8 * height));
    path.cubicTo(0.2 * width, 0.05 * height, 0.3 * width, 0.95 * height, 0.5 * width, 0.35 * height);
    path.cubicTo(0.65 * width, 0.9 * height, 0.8 * width, 0.1 * height, 0.95 * width, 0.5 * height);
    p.drawPath(path);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 70);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline time_t Date(int y, int m, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

inline std::unique_ptr<CSignatureData> Signer(const std::string& name, bool signedEntry, int approval,
                                              const std::vector<uint8_t>& picture) {
  auto s = std::make_unique<CSignatureData>();
  s->m_sName = name;
  s->m_sTitle = "Engineer";
  s->m_sEmail = "signer@example.org";
  s->m_sContact = "Desk 4";
  s->m_tSignatureDate = Date(2026, 3, 14);
  const uint32_t key[] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
  s->SetPublicKey(key, 4);
  s->m_nCertificateID = 7;
  s->m_sCertificateName = "Acme Ltd";
  if (signedEntry) {
    const uint32_t sig[] = {1, 2, 3, 4};
    s->SetFileSig(sig, 4);
    s->SetFileInfoSig(sig, 4);
    s->m_bFileValid = 1;
    s->m_nApproval = approval;
  }
  if (!picture.empty()) s->SetPicture(picture.data(), picture.size());
  return s;
}

struct FileOptions {
  int signatures = 4;
  bool certificate = true;
  bool logo = true;
  bool fileHash = true;
  bool pictures = true;
};

inline std::unique_ptr<CSignatureFile> MakeFile(const FileOptions& o = {}) {
  auto f = std::make_unique<CSignatureFile>();
  f->m_sFilePath = "/home/ann/reports/q3-report.pdf";
  f->m_sFileName = "q3-report.pdf";
  f->m_sTitle = "Quarterly report";
  f->m_sProjectID = "PRJ-42";
  f->m_sOther = "Board copy";
  f->m_sCreated = "2026-03-01";
  f->m_sVersion = "3";
  f->m_sStatus = "Released";
  if (o.certificate) {
    auto c = std::make_unique<CSignatureData>();
    c->m_bIsCertificate = 1;
    c->m_nCertificateID = 7;
    c->m_sCertificateName = "Acme Ltd";
    c->m_sCompanyAddress = "1 Road";
    c->m_sContact = "Makers of things";
    c->m_sResponsible = "Bob Boss";
    c->m_sIssuerContact = "bob@acme.example";
    const uint32_t key[] = {0xCAFEBABE, 0x0BADF00D};
    c->SetPublicKey(key, 2);
    c->m_nKeyWords = 64;
    c->m_tValidFrom = Date(2024, 1, 2);
    c->m_tValidTo = Date(2030, 1, 2);
    if (o.logo) {
      const auto logo = Jpeg(312, 80);
      c->SetPicture(logo.data(), logo.size());
    }
    f->m_nCertificateID = 7;
    f->m_sCertificateName = "Acme Ltd";
    f->m_CertificateList.push_back(std::move(c));
  }
  const auto picture = o.pictures ? Jpeg(162, 54) : std::vector<uint8_t>{};
  for (int i = 0; i < o.signatures; ++i)
    f->m_SignatureList.push_back(Signer("Signer " + std::to_string(i + 1), i != 1, i % 3 != 2, picture));
  if (o.fileHash) f->m_pFileHash = Sha512("the document");
  f->ComputeFullHash();
  return f;
}

}  // namespace reportfix
