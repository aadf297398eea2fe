#include "ui/report_printing.h"

#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include "installation/installation.h"
#include "report/signature_report.h"

namespace ui {

bool PrintReportWithDialog(QWidget* parent, const CSignatureFile& file, const QString& statusText,
                           const QString& signedFileName) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  // Never the document's own name: a PDF document's report would be offered its very file name.
  printer.setDocName(signedFileName);
  QPrintDialog dialog(&printer, parent);
  // Printing to a PDF file stays offered: it is what most people print to.
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The layout works in device pixels: a PDF file gets the same fixed resolution as the command
  // line's, a printer keeps its own.
  if (printer.outputFormat() == QPrinter::PdfFormat) printer.setResolution(report::kPdfResolution);
  report::ReportSettings settings;
  settings.footerClosingText = QString::fromStdString(installation::FooterClosingText());
  settings.message = [parent](const QString& text) { QMessageBox::warning(parent, QString(), text); };
  return report::PrintSignatureReport(printer, file, statusText, settings);
}

}  // namespace ui
