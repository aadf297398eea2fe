// quillora-cli report: the printed signature report of a signed file, as a PDF file. It paints with
// Qt, so it runs in the companion program quillora-cli-extra (see forwarded.cpp).
#include <QGuiApplication>
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "installation/installation.h"
#include "records/signature_file.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"
#include "report/signature_report.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli report FILE.SF --pdf OUT.pdf [--document PATH] [--password-file F]\n"
    "                           [--page-size A4|Letter]\n\n"
    "Writes the printed signature report of a signed file to a PDF file (600 dpi, portrait, A4\n"
    "unless --page-size says Letter): the description, the certificate, the hashes, the verdict and\n"
    "the signature boxes on the first page, with a QR code that 'quillora-cli verify --printed'\n"
    "checks, then one page per certificate and per signature. The verdict is the one of\n"
    "'quillora-cli verify' with the same --document and --password-file: the signatures are\n"
    "validated, and the document given and the embedded copy (decrypted with the password in F, or\n"
    "standard input for '-', when it is encrypted) are checked against the signed file hash. No\n"
    "display is needed.\n"
    "Exit status: 0 the report was written (whatever the verdict), 2 bad usage, unreadable input or\n"
    "the report could not be written.\n";

// Everything that can be refused is checked before Qt starts: options first, then the output
// target, then the signed file and its documents. The verdict is boiled down to one headline,
// which goes both into the PDF and to standard output. A bad verdict is still a successful run,
// since the exit status only tells whether the report was written.
int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--pdf", "--document", "--password-file", "--page-size"}, {}, 1, 1};
  CParsedOptions o;
  // A result of 0 or more is an exit status to return at once; only a negative one lets the
  // command go on.
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  if (!o.Has("--pdf")) return Fail(kExitUsage, "report needs --pdf OUT.pdf");
  QPageSize pageSize(QPageSize::A4);
  const std::string size = o.Value("--page-size", "A4");
  // Each size is accepted in two spellings only, so "LETTER" is refused. Without the option the
  // value is "A4" and pageSize keeps its initial setting.
  if (size == "Letter" || size == "letter")
    pageSize = QPageSize(QPageSize::Letter);
  else if (size != "A4" && size != "a4")
    return Fail(kExitUsage, "unknown page size '" + size + "' (A4 or Letter)");

  const std::string path = o.Positional()[0];
  // Naming the signed file, the document or the password file as the PDF is refused here, before
  // any of them is opened.
  if (int rc = CheckOutput(o.Value("--pdf"), {path, o.Value("--document"), o.Value("--password-file")}))
    return rc;
  CStderrLog log;
  std::unique_ptr<CSignatureFile> file = LoadContainer(path, &log);
  if (!file) return kExitUsage;
  validation::SContainerVerdict verdict;
  // False means that a document could not be read, not that a signature is bad; rc then holds the
  // status to return.
  if (int rc = 0; !JudgeContainerFile(*file, path, o.Value("--document"), o.Value("--password-file"), nullptr,
                                      verdict, rc))
    return rc;
  const std::string status = validation::Summarize(*file, verdict, CheckedAt()).headline;

  // Painting needs a GUI application, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv, so these locals must outlive app. They are
  // declared before it and therefore destroyed after it.
  int argc = 1;
  char name[] = "quillora-cli";
  char* argv[] = {name, nullptr};
  // The platform variable has to be set by now, because the constructor reads it. app stays alive
  // until Run returns, which covers the painting below.
  QGuiApplication app(argc, argv);

  report::ReportSettings settings;
  settings.footerClosingText = QString::fromStdString(installation::FooterClosingText());
  // Messages go to standard error, so standard output carries nothing but the headline.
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
