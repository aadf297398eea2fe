// quillora-cli report: the printed signature report of a signed file, as a PDF file. It paints with
// Qt, so it runs in the companion program quillora-cli-extra (see forwarded.cpp).
#include <QGuiApplication>
#include <QDateTime>
#include <cstring>
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "settings/installation.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "report/signature_report.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli report FILE.SF --pdf OUT.pdf [--document PATH] [--page-size A4|Letter]\n\n"
    "Writes the printed signature report of a signed file to a PDF file (600 dpi, portrait, A4\n"
    "unless --page-size says Letter): the description, the certificate, the hashes, the verdict and\n"
    "the signature boxes on the first page, with a QR code that 'quillora-cli verify --printed'\n"
    "checks, then one page per certificate and per signature. The file is validated first; the\n"
    "document, the one given with --document or else the embedded copy when it is not encrypted, is\n"
    "checked against the signed file hash. No display is needed.\n"
    "Exit status: 0 the report was written (whatever the verdict), 2 bad usage, unreadable input or\n"
    "the report could not be written.\n";

// The verdict as the document window's status line words it.
std::string StatusText(CSignatureFile& file, const std::string& path, const CParsedOptions& o, ILogSink* log,
                       bool& inputError) {
  inputError = false;
  const bool valid = validation::ValidateContainer(file, log);
  int documentMatches = -1;
  uint8_t digest[64];
  std::string error;
  if (o.Has("--document") || (file.HasEmbeddedFile() && !file.m_bEncrypt)) {
    const bool read = o.Has("--document")
                          ? HashFileRange(o.Value("--document"), 0, -1, digest, error)
                          : HashFileRange(path, file.m_dwHeaderSize, file.m_dwEmbeddedSize, digest, error);
    if (!read) {
      Fail(kExitUsage, "cannot read the document: " + error);
      inputError = true;
      return {};
    }
    documentMatches = file.m_pFileHash.size() == 64 && std::memcmp(digest, file.m_pFileHash.data(), 64) == 0;
  }
  if (documentMatches == 0) return "Signature is not valid for selected file. Hash value mismatch.";
  if (!file.m_bSigned) return "Document unsigned.";
  if (!valid) return "The signature is not valid.";
  std::string text = "Signature is valid. Checked " +
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() +
                     ".";
  if (documentMatches < 0) text += " The document itself was not checked.";
  return text;
}

int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--pdf", "--document", "--page-size"}, {}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  if (!o.Has("--pdf")) return Fail(kExitUsage, "report needs --pdf OUT.pdf");
  QPageSize pageSize(QPageSize::A4);
  const std::string size = o.Value("--page-size", "A4");
  if (size == "Letter" || size == "letter")
    pageSize = QPageSize(QPageSize::Letter);
  else if (size != "A4" && size != "a4")
    return Fail(kExitUsage, "unknown page size '" + size + "' (A4 or Letter)");

  const std::string path = o.Positional()[0];
  CStderrLog log;
  std::unique_ptr<CSignatureFile> file = LoadContainer(path, &log);
  if (!file) return kExitUsage;
  bool inputError = false;
  const std::string status = StatusText(*file, path, o, nullptr, inputError);
  if (inputError) return kExitUsage;

  // Painting needs a GUI application, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "quillora-cli";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  report::ReportSettings settings;
  settings.footerClosingText = QString::fromStdString(installation::FooterClosingText());
  settings.message = [](const QString& text) { std::cerr << text.toStdString() << "\n"; };
  QString error;
  const QString out = QString::fromStdString(o.Value("--pdf"));
  if (!report::WriteReportPdf(out, *file, QString::fromStdString(status), settings, error, pageSize))
    return Fail(kExitUsage, "cannot write '" + o.Value("--pdf") + "': " + error.toStdString());
  std::cout << status << "\n";
  return kExitOk;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("report", cli::kReportSummary, cli::Run);
