// The support screen: opens the installation's donation and sharing pages and takes the user's word
// that they have supported the program (then closing no longer shows this screen).
#pragma once

#include <QDialog>

class CMainController;
class QPushButton;

class CSupportDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CSupportDialog(CMainController& controller, QWidget* parent = nullptr);

 private:
  CMainController& m_controller;
};
