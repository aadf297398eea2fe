// Screens of the program are drawn on white, whatever the desktop's colour scheme.
#pragma once

#include <QPalette>
#include <QWidget>

inline void UseWhiteBackground(QWidget* widget) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  widget->setPalette(pal);
  widget->setAutoFillBackground(true);
}
