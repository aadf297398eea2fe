// Printing the signature report of a signed file from the document window: the print dialog
// (which also prints to a PDF file), then the report on the chosen printer at its own resolution.
#pragma once

#include <QString>

class CSignatureFile;
class QWidget;

namespace ui {

// Shows the print dialog and prints the report with statusText in its "Security status" row.
// signedFileName names the print job, and the dialog's default PDF file after it (its extension
// becomes ".pdf"). Cancel or a printer that cannot be painted on prints nothing and shows
// nothing; false then.
bool PrintReportWithDialog(QWidget* parent, const CSignatureFile& file, const QString& statusText,
                           const QString& signedFileName);

}  // namespace ui
