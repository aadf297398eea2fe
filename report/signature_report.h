// The printed signature report of a signed file: a first page with the document's description, its
// certificate, its hashes, the verdict of the document window and a grid of signature boxes, then
// one page with the full report of every certificate and of every signature. The first page also
// carries the printout code (records/printout_code.h) as a QR code, so that paper and PDF can be
// matched to their *.SF later.
//
// Painted on any paged device: the printer chosen in the print dialog, or a PDF file.
#pragma once

#include <QPageSize>
#include <QString>
#include <functional>

class CSignatureFile;
class QPagedPaintDevice;

namespace report {

// Resolution of report PDF files, in dots per inch: the layout works in device pixels.
constexpr int kPdfResolution = 600;

struct ReportSettings {
  // Ends the footer line of every page (the installation's closing text).
  QString footerClosingText;
  // Messages of the layout (no room left for the signature boxes); none when not set.
  std::function<void(const QString&)> message;
};

// The font family of the report: Arial where installed, else Liberation Sans (its metric
// twin), else the system's sans-serif font. Needs a QGuiApplication.
QString ReportFontFamily();

// Paints the report of `file` on the device; statusText is the verdict shown in the "Security
// status" row. Signature entries show the verdicts of their last validation. False when the device
// cannot be painted on or reports an error.
bool PrintSignatureReport(QPagedPaintDevice& device, const CSignatureFile& file, const QString& statusText,
                          const ReportSettings& settings);

// The report as a PDF file at kPdfResolution, portrait, written all at once (an existing file is
// replaced only when the whole report was written). False with the reason in `error`.
bool WriteReportPdf(const QString& path, const CSignatureFile& file, const QString& statusText,
                    const ReportSettings& settings, QString& error,
                    const QPageSize& pageSize = QPageSize(QPageSize::A4));

}  // namespace report
