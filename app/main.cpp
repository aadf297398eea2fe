// Quillora: the main window runs until it closes, then the program ends.
#include <QApplication>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/command_line.h"
#include "app/file_type.h"
#include "app/main_controller.h"
#include "app/maintenance_flows.h"
#include "records/record_stream.h"
#include "settings/settings_store.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/qt_prompter.h"

namespace {

#ifndef QUILLORA_VERSION
#define QUILLORA_VERSION "unknown"
#endif

// Hidden switches for looking at screens directly: --show-dialog=MODE opens the password and
// entropy dialog in that mode; --show-page=N selects a tab.
int ShowDialog(int mode) {
  std::vector<uint8_t> pool(CMainController::kRandomPoolSize);
  SPasswordDialogRequest request;
  request.mode = static_cast<EPasswordDialogMode>(mode);
  if (mode == 0) {
    request.pPool = pool.data();
    request.nPoolSize = pool.size();
    request.bAutoClose = true;
  }
  if (mode == 3) {
    request.sHeading = "Date & time check";
    request.sText = "Check that local computer time is correct.";
  }
  CPasswordDialog dialog(request);
  dialog.exec();
  return 0;
}

// Answers --help and --version, and reports a bad command line; -1 when the program goes on.
int Answer(const SCommandLine& line) {
  switch (line.action) {
    case SCommandLine::EAction::Help:
      std::fputs(CommandLineHelp().toLocal8Bit().constData(), stdout);
      return 0;
    case SCommandLine::EAction::Version:
      std::fputs("quillora (Quillora) " QUILLORA_VERSION "\n", stdout);
      return 0;
    case SCommandLine::EAction::Error:
      std::fprintf(stderr, "quillora: %s\nTry 'quillora --help' for more information.\n",
                   line.error.toLocal8Bit().constData());
      return 2;
    case SCommandLine::EAction::Run: break;
  }
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  records::PinLocalTimeZone();
  // Qt takes its own options (-style, -platform, ...) wherever they stand, so it sees only what
  // comes before "--": a file named like one of them stays a file.
  int qtArgc = argc;
  QStringList afterOptions;
  for (int i = 1; i < argc; ++i) {
    if (qtArgc == argc && std::strcmp(argv[i], "--") == 0) qtArgc = i;
    if (qtArgc < argc) afterOptions << QString::fromLocal8Bit(argv[i]);
  }
  // --help and --version answer without a display.
  QStringList early;
  for (int i = 1; i < qtArgc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--help" || arg == "-h" || arg == "--version") early << arg;
  }
  if (!early.isEmpty()) return Answer(ParseCommandLine(early));

  QApplication app(qtArgc, argv);
  QCoreApplication::setOrganizationName("Quillora");
  QGuiApplication::setDesktopFileName(QString::fromLatin1(filetype::kAppId));
  QApplication::setQuitOnLastWindowClosed(true);

  const SCommandLine line = ParseCommandLine(app.arguments().mid(1) + afterOptions);
  if (const int code = Answer(line); code >= 0) return code;
  if (line.showDialog >= 0) return ShowDialog(line.showDialog);
  const QString argument = line.file;
  const int showPage = line.showPage;

  CSettingsStore settings;
  CQtPrompter prompter;
  CMainController controller(settings, prompter);
  CMaintenanceFlows flows(controller);
  controller.SetFlows(&flows);
  CMainWindow window(controller, prompter);
  prompter.SetParent(&window);
  controller.Initialise(argument);
  window.show();
  if (showPage >= 0) {
    QTimer::singleShot(0, &window, [&window, showPage] { window.TabBar()->setCurrentIndex(showPage); });
  }
  return app.exec();
}
