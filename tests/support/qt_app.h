// One QApplication for the whole test program (offscreen platform unless the environment says
// otherwise); tests that touch widgets, pictures or the clipboard call EnsureQApp() first.
#pragma once

#include <QApplication>
#include <cstdlib>

inline QApplication* EnsureQApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}
