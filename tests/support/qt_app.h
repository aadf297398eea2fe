// One QApplication for the whole test program (offscreen platform unless the environment says
// otherwise); tests that touch widgets, pictures or the clipboard call EnsureQApp() first.
#pragma once

#include <QApplication>
#include <QLabel>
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

// The text a label shows: the label of a field marks its Alt letter with '&' ("&&" for an '&'),
// which is not shown.
inline QString ShownText(const QLabel* label) {
  if (!label->buddy()) return label->text();
  const QString text = label->text();
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}
