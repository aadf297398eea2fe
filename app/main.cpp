// Quillora: the main window runs until it closes, then the program ends.
#include <QApplication>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

#include <memory>

#include "app/main_controller.h"
#include "app/maintenance_flows.h"
#include "settings/settings_store.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/qt_prompter.h"

namespace {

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

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Quillora");
  QApplication::setQuitOnLastWindowClosed(true);

  QString argument;
  int showPage = -1;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i].startsWith("--show-dialog=")) return ShowDialog(args[i].mid(14).toInt());
    if (args[i].startsWith("--show-page=")) {
      showPage = args[i].mid(12).toInt();
      continue;
    }
    if (argument.isEmpty()) argument = args[i];
  }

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
