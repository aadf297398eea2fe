#include "report/signature_report.h"

#include <qrencode.h>

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "records/byte_stream.h"
#include "records/entry_order.h"
#include "records/printout_code.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/text_encoding.h"
#include "records/verdict_summary.h"
#include "report/page_writer.h"
#include "report/record_picture.h"

namespace report {
namespace {

// Font slots of the report.
enum { kSmall = 0, kBoxes = 1, kBody = 2, kTitle = 3 };

constexpr int kTopMargin = 10;      // points
constexpr int kBottomMargin = 100;  // pixels, and points for the signature boxes
constexpr int kSideMargin = 200;    // pixels
constexpr int kLineSpacing = 5;     // points

const char kNoRoomMessage[] = "Error iSpaceleftY == 0 please define a correct paper source";

// Printout code: module size and the quiet zone around the symbol.
constexpr double kModuleMillimetres = 0.38;
constexpr int kQuietModules = 4;

QString Text(const std::string& fileText) {
  return QString::fromStdString(records::Windows1252ToUtf8(fileText));
}

QString HashRow(const std::vector<uint8_t>& hash) {
  if (hash.empty()) return QStringLiteral("\r\n\r\n");
  return QStringLiteral("SHA512: ") + QString::fromStdString(records::HashText(hash.data(), hash.size())) +
         QStringLiteral("\r\n");
}

// Record pictures decoded once per report (a signer's picture recurs in every entry).
class CPictureCache {
 public:
  const RecordPicture& Get(const std::vector<uint8_t>& bytes) {
    auto it = m_pictures.find(bytes);
    if (it == m_pictures.end()) it = m_pictures.emplace(bytes, DecodeRecordPicture(bytes)).first;
    return it->second;
  }

 private:
  std::map<std::vector<uint8_t>, RecordPicture> m_pictures;
};

// The printed size of a picture, scaled down (aspect kept) when it would not fit `box`.
QSize FittedSize(const CPageWriter& w, const RecordPicture& p, QSize box) {
  QSize size = w.PrintedSize(p.image.size(), p.dpiX, p.dpiY);
  if (size.width() > box.width() || size.height() > box.height())
    size = size.scaled(box.boundedTo(size).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
  return size;
}

// The QR code of the printout code, laid out for one device.
struct CodeBlock {
  std::unique_ptr<QRcode, void (*)(QRcode*)> symbol{nullptr, QRcode_free};
  int module = 0;  // pixels
  int side = 0;    // pixels, quiet zone included
  int gap = 0;     // pixels kept free above the footer
};

CodeBlock MakeCodeBlock(const CPageWriter& w, const std::string& code, int dpi) {
  CodeBlock block;
  if (code.empty()) return block;
  block.symbol.reset(QRcode_encodeString8bit(code.c_str(), 0, QR_ECLEVEL_M));
  if (!block.symbol) return block;
  block.module = std::max(1, static_cast<int>(std::lround(kModuleMillimetres * dpi / 25.4)));
  block.side = (block.symbol->width + 2 * kQuietModules) * block.module;
  block.gap = w.PointsToPixels(kLineSpacing);
  return block;
}

// Height the code takes above the footer of the first page.
int CodeBlockHeight(const CodeBlock& b) { return b.symbol ? b.side + b.gap : 0; }

// The code at the right end of the band above the first page's footer, with a short note on its
// left telling what it is.
void DrawCodeBlock(CPageWriter& w, const CodeBlock& b) {
  if (!b.symbol) return;
  const int left = w.PageWidth() - w.RightMargin() - b.side;
  const int top = w.PageHeight() - w.BottomMargin() - b.gap - b.side;
  QPainter& p = w.PagePainter();
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  const int width = b.symbol->width;
  const int origin = kQuietModules * b.module;
  for (int row = 0; row < width; ++row) {
    const unsigned char* data = b.symbol->data + row * width;
    for (int col = 0; col < width;) {
      if (!(data[col] & 1)) {
        ++col;
        continue;
      }
      int end = col;
      while (end < width && (data[end] & 1)) ++end;
      p.drawRect(left + origin + col * b.module, top + origin + row * b.module, (end - col) * b.module,
                 b.module);
      col = end;
    }
  }
  p.restore();
  const int savedY = w.Y();
  const QStringList note = {
      QStringLiteral("Code of this printout: SHA-512 of the document and full hash"),
      QStringLiteral("of the signed file. Check a signed file against it with"),
      QStringLiteral("quillora-cli verify FILE.SF --printed CODE"),
  };
  int noteWidth = 0;
  for (const QString& line : note) noteWidth = std::max(noteWidth, w.TextWidth(kSmall, 0, line));
  const int noteX = std::max(0, left - b.gap - noteWidth - w.LeftMargin());
  w.SetY(top + origin);
  w.SelectVariant(kSmall, 0);
  for (const QString& line : note) w.PrintLine(kSmall, line, kPrintPlain, noteX);
  w.SetY(savedY);
}

// A box's lines: name, title, date, verdict, and the demonstration mark of a demonstration
// signature (empty otherwise).
struct BoxEntry {
  QString lines[5];
  const RecordPicture* picture = nullptr;
};

// The lines of a row's boxes: the fifth only where a box of the row has a mark.
int RowLines(const std::vector<BoxEntry>& row) {
  for (const BoxEntry& e : row)
    if (!e.lines[4].isEmpty()) return 5;
  return 4;
}

void PrintBoxRow(CPageWriter& w, const std::vector<BoxEntry>& row, int slot, int boxWidth, bool wrapLines,
                 int rowHeight, int gap) {
  for (int line = 0; line < RowLines(row); ++line) {
    if (wrapLines) {
      // A box wider than the page: one box per row, its long lines wrapped downwards.
      w.SelectVariant(slot, 3);
      w.PrintText(slot, row.front().lines[line], kPrintPlain, 0);
      w.SelectVariant(slot, 0);
    } else {
      for (size_t i = 0; i < row.size(); ++i)
        w.PrintCell(slot, row[i].lines[line], static_cast<int>(i) * boxWidth);
    }
    w.BlankLines(slot, 1);
  }
  const int y0 = w.Y();
  int tallest = rowHeight;
  for (size_t i = 0; i < row.size(); ++i) {
    const RecordPicture* p = row[i].picture;
    if (!p || p->image.isNull()) continue;
    const QSize size =
        FittedSize(w, *p, QSize(std::min(boxWidth - gap, w.PrintableWidth()), w.PageHeight() / 4));
    w.DrawPicture(p->image, size, static_cast<int>(i) * boxWidth, y0);
    tallest = std::max(tallest, size.height());
  }
  while (w.Y() < y0 + tallest && w.Y() >= y0) w.BlankLines(slot, 1);
}

void SignatureBoxes(CPageWriter& w, const CSignatureFile& file, int slot, CPictureCache& pictures,
                    const ReportSettings& settings) {
  if (file.m_SignatureList.empty()) return;
  w.SelectFont(slot);
  w.SelectVariant(slot, 0);
  const int W = w.PrintableWidth();
  const int limit = std::min(w.BlockBottom(), w.ContentBottom());

  std::vector<BoxEntry> entries;
  int longest = 0;  // the widest line of any box, as printed (bold)
  const int gap = w.TextWidth(slot, 3, QStringLiteral("A"));
  // The boxes in the order the window's strip and verify show the entries.
  for (size_t index : records::DisplayOrder(file.m_SignatureList)) {
    const auto& s = file.m_SignatureList[index];
    const validation::SEntrySummary summary = validation::SummarizeEntry(*s, index, s->m_bFileValid != 0);
    BoxEntry e;
    e.lines[0] = Text(summary.name);
    e.lines[1] = Text(summary.title);
    // A person still waited for has signed on no day: the mark the window's strip shows.
    e.lines[2] = s->HasFileSignatures() ? QString::fromStdString(records::DateText(s->m_tSignatureDate))
                                        : QStringLiteral("-----");
    e.lines[3] = QString::fromLatin1(records::VerdictWords(*s, summary.valid));
    if (summary.demonstration && summary.verdict != validation::EEntryVerdict::kWaiting)
      e.lines[4] = QString::fromLatin1(validation::kDemonstrationMark);
    if (!s->m_pPicture.empty()) e.picture = &pictures.Get(s->m_pPicture);
    for (const QString& line : e.lines) longest = std::max(longest, w.TextWidth(slot, 3, line));
    entries.push_back(std::move(e));
  }
  const int needed =
      std::max(longest, w.TextWidth(slot, 3, QString::fromLatin1(records::kWaitingForSignature))) + gap;
  const int rowHeight = 3 * w.TextHeight(slot, 0);
  int boxWidth = W / 4;
  int perRow = 4;
  if (needed > boxWidth) {
    boxWidth = needed;
    perRow = std::max(1, W / boxWidth);
  }
  const bool wrapLines = needed > W;

  if (w.BlockBottom() - w.Y() == 0) {
    if (settings.message) settings.message(QString::fromLatin1(kNoRoomMessage));
    return;
  }
  const int step = w.LineStep(slot);
  for (size_t first = 0; first < entries.size(); first += static_cast<size_t>(perRow)) {
    std::vector<BoxEntry> row(
        entries.begin() + static_cast<std::ptrdiff_t>(first),
        entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), first + perRow)));
    if (first > 0) w.BlankLines(slot, 1);
    // A row goes whole onto a page: its lines, then room for its pictures.
    int pictureHeight = rowHeight;
    for (size_t i = 0; i < row.size(); ++i)
      if (row[i].picture && !row[i].picture->image.isNull())
        pictureHeight = std::max(
            pictureHeight,
            FittedSize(w, *row[i].picture, QSize(std::min(boxWidth - gap, W), w.PageHeight() / 4)).height());
    const int needs = RowLines(row) * step + pictureHeight + step;
    if (w.Y() + needs > limit && w.Y() > w.TopPixels()) {
      w.SelectFont(kSmall);
      w.EndPage();
      w.StartPage();
      w.SelectFont(slot);
    }
    PrintBoxRow(w, row, slot, boxWidth, wrapLines, rowHeight, gap);
  }
}

QString CertificateText(const CSignatureData& c) {
  return Text(c.m_sCertificateName) + QStringLiteral(".\r\nCertID %1, %2 Bit RSA, Valid to %3.\r\n")
                                          .arg(c.m_nCertificateID)
                                          .arg(c.m_nKeyWords * 32)
                                          .arg(QString::fromStdString(records::DateText(c.m_tValidTo)));
}

}  // namespace

QString ReportFontFamily() {
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"Arial", "Liberation Sans"})
    if (families.contains(QLatin1String(name), Qt::CaseInsensitive)) return QLatin1String(name);
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

namespace {

// The signing certificate with its logo, or the demonstration certificate's line.
void PrintCertificate(CPageWriter& w, const CSignatureFile& file, CPictureCache& pictures) {
  if (const CSignatureData* cert = file.SigningCertificate()) {
    const QString text = CertificateText(*cert);
    const RecordPicture* logo = cert->m_pPicture.empty() ? nullptr : &pictures.Get(cert->m_pPicture);
    if (logo && !logo->image.isNull()) {
      const QSize size = FittedSize(w, *logo, QSize(w.PrintableWidth() / 2, w.PageHeight() / 4));
      w.ImageWithText(logo->image, size, kBody, QStringLiteral("Certificate information   "), text, 0);
    } else {
      w.PrintLabelAndValue(kBody, QStringLiteral("Certificate information :   "), text, 0);
    }
  } else {
    w.PrintLabelAndValue(kBody, QStringLiteral("Certificate information:    "),
                         QStringLiteral(" Demo Certificate. "), 0);
  }
  w.Rule();
}

// The document's description, its hashes and the window's verdict; the first label's width is the
// colon column.
void PrintDescription(CPageWriter& w, const CSignatureFile& file, const QString& statusText) {
  const QString firstLabel = QStringLiteral("Original file Path");
  const int column = w.TextWidth(kBody, 3, firstLabel);
  w.PrintField(kBody, firstLabel, Text(file.m_sFilePath), 0, column);
  const std::pair<const char*, const std::string*> rows[] = {
      {"Title", &file.m_sTitle},     {"Project ID", &file.m_sProjectID}, {"Other", &file.m_sOther},
      {"Created", &file.m_sCreated}, {"Version", &file.m_sVersion},      {"Status", &file.m_sStatus},
  };
  for (const auto& [label, value] : rows) w.PrintField(kBody, QLatin1String(label), Text(*value), 0, column);
  w.Rule();

  // Hashes and the window's verdict.
  w.PrintField(kBody, QStringLiteral("File Hash"), HashRow(file.m_pFileHash), 0, column);
  w.PrintField(kBody, QStringLiteral("Info Hash"), HashRow(file.m_pFileInfoHash), 0, column);
  w.PrintField(kBody, QStringLiteral("Security status"),
               statusText + QStringLiteral("\r\nFor more info about digital signature see next pages.\r\n"),
               0, column);
  w.Rule();
  w.BlankLines(kBody, 1);
}

// A page for each company certificate, then one for each signature.
void PrintDetailPages(CPageWriter& w, const CSignatureFile& file) {
  // Certificate pages; a file without company certificates (a demonstration) has no such section.
  w.StartPage();
  if (!file.m_CertificateList.empty()) {
    w.SelectVariant(kBody, 3);
    w.PrintLine(kBody, QStringLiteral("Certificate Details"), kPrintPlain, 0);
    w.Rule();
    w.SelectVariant(kBody, 0);
  }
  for (const auto& c : file.m_CertificateList) {
    w.PrintText(kBody, Text(records::GetReportText(*c)), kPrintPlain, 0);
    w.Rule();
    w.SelectFont(kSmall);
    w.EndPage();
    w.StartPage();
  }

  // Signature pages, in the boxes' order.
  const std::vector<size_t> order = records::DisplayOrder(file.m_SignatureList);
  for (size_t i = 0; i < order.size(); ++i) {
    w.SelectVariant(kBody, 3);
    w.PrintLine(kBody, QStringLiteral("Signature Details"), kPrintPlain, 0);
    w.Rule();
    w.SelectVariant(kBody, 0);
    w.PrintText(kBody, Text(records::GetReportText(*file.m_SignatureList[order[i]])), kPrintPlain, 0);
    w.SelectFont(kSmall);
    w.EndPage();
    if (i + 1 < order.size()) w.StartPage();
  }
}

}  // namespace

bool PrintSignatureReport(QPagedPaintDevice& device, const CSignatureFile& file, const QString& statusText,
                          const ReportSettings& settings) {
  device.setPageOrientation(QPageLayout::Portrait);
  CPageWriter w(device);
  if (!w.StartDocument()) return false;
  const QString family = ReportFontFamily();
  w.AddFont(family, 8, 8);
  w.AddFont(family, 9, 9);
  w.AddFont(family, 10, 10);
  w.AddFont(family, 14, 14);
  w.SetMargins(kTopMargin, kBottomMargin, kSideMargin, kSideMargin);
  w.SetLineSpacing(kLineSpacing);
  w.SelectFont(kSmall);

  const CodeBlock code = MakeCodeBlock(w, records::PrintoutCode(file), device.logicalDpiY());
  QString closing = settings.footerClosingText;
  if (!closing.isEmpty() && !closing.front().isSpace()) closing.prepend(QStringLiteral("       "));
  w.SetPageCallback([&](CPageWriter& writer, int page, bool header) {
    if (header) return;
    if (page == 1) DrawCodeBlock(writer, code);
    writer.SetY(writer.PageHeight() - writer.BottomMargin());
    writer.SelectVariant(kSmall, 0);
    writer.PrintText(kSmall,
                     QStringLiteral(" Page %1       Digital signature by Quillora").arg(page) + closing,
                     kPrintPlain, 0);
  });
  w.StartPage();
  w.SetBottomReserve(CodeBlockHeight(code));
  CPictureCache pictures;

  // Title.
  w.SelectFont(kTitle);
  w.SelectVariant(kTitle, 3);
  w.PrintLine(kTitle, QStringLiteral("Digital signature"), kPrintCentre, 0);
  w.Rule();

  PrintCertificate(w, file, pictures);
  PrintDescription(w, file, statusText);

  SignatureBoxes(w, file, kBoxes, pictures, settings);
  w.SelectFont(kSmall);
  w.EndPage();

  PrintDetailPages(w, file);
  return w.EndDocument();
}

bool WriteReportPdf(const QString& path, const CSignatureFile& file, const QString& statusText,
                    const ReportSettings& settings, QString& error, const QPageSize& pageSize) {
  // The pages are painted into memory, then written all at once by the stream that also judges a
  // link at the target: no link planted between a check and the write can be followed.
  QBuffer pages;
  pages.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&pages);
    pdf.setResolution(kPdfResolution);
    pdf.setCreator(QStringLiteral("Quillora"));
    pdf.setTitle(QStringLiteral("Digital signature"));
    // A PDF page has no unprintable border: give it the usual one of office printers, so that the
    // file looks like the printed sheet.
    pdf.setPageLayout(QPageLayout(pageSize, QPageLayout::Portrait, QMarginsF(6.35, 6.35, 6.35, 6.35),
                                  QPageLayout::Millimeter));
    if (!PrintSignatureReport(pdf, file, statusText, settings)) {
      error = QStringLiteral("the report could not be painted");
      return false;
    }
  }
  const QByteArray& bytes = pages.data();
  CAtomicFileOutStream out;
  std::string failure;
  bool written = out.Open(QFile::encodeName(path).toStdString(), &failure);
  if (written) {
    try {
      out.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
      written = out.Commit(&failure);
    } catch (const CStreamError& e) {
      failure = e.what();
      written = false;
    }
  }
  if (!written) error = QFile::decodeName(failure.c_str());
  return written;
}

}  // namespace report
