/*
 * Sends the user to the donation or sharing page in the web browser, or records through the
 * controller that they have supported the program. The two page buttons leave the dialog open; the
 * supported button ends it with accept, and Close with reject. The controller is held by
 * reference, so it must outlive the dialog.
 */
#include "ui/support_dialog.h"
#include "ui/screen_size.h"
#include "ui/white_background.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/main_controller.h"
#include "installation/installation.h"

namespace {

// When the desktop cannot hand the address to a browser, the warning spells it out so that the
// user can still get there. Success means only that the request was passed on, not that the page
// loaded.
void OpenAddress(QWidget* parent, const std::string& address) {
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(address)))) {
    QMessageBox::warning(parent, "Quillora",
                         QString("The web browser could not be started. Please visit %1 yourself.")
                             .arg(QString::fromStdString(address)));
  }
}

}  // namespace

CSupportDialog::CSupportDialog(CMainController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
  setWindowTitle("Support Quillora");
  setObjectName("supportDialog");
  UseWhiteBackground(this);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(12);
  auto* heading = new QLabel("Support Quillora", this);
  QFont f = heading->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  f.setBold(true);
  heading->setFont(f);
  layout->addWidget(heading);
  auto* text = new QLabel(
      "Quillora is free to use. If it helps you, please support its development with a donation, or tell "
      "your colleagues about it.",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);

  auto* donate = new QPushButton("Donate using PayPal", this);
  donate->setObjectName("donateButton");
  auto* share = new QPushButton("Share Quillora", this);
  share->setObjectName("shareButton");
  const QString style =
      "QPushButton { background: #87F4A1; border: 1px solid #4C9A5E; border-radius: 4px; padding: 6px 14px; }"
      "QPushButton:hover { background: #ADD8AC; } QPushButton:pressed { background: white; }";
  donate->setStyleSheet(style);
  share->setStyleSheet(style);
  auto* row = new QHBoxLayout;
  row->addWidget(donate);
  row->addWidget(share);
  layout->addLayout(row);

  auto* supported = new QPushButton("I have supported Quillora", this);
  supported->setObjectName("supportedButton");
  // Read once, while the dialog is built: a user whose support is already recorded finds the
  // button disabled.
  supported->setEnabled(!m_controller.HasSupported());
  auto* close = new QPushButton("Close", this);
  close->setObjectName("closeButton");
  // Enter closes the dialog as long as the focus is not on another of its push buttons.
  close->setDefault(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(supported);
  bottom->addStretch(1);
  bottom->addWidget(close);
  layout->addLayout(bottom);

  connect(donate, &QPushButton::clicked, this, [this] { OpenAddress(this, installation::DonateAddress()); });
  connect(share, &QPushButton::clicked, this, [this] { OpenAddress(this, installation::ShareAddress()); });
  connect(supported, &QPushButton::clicked, this, [this] {
    // Recorded before accept, so that code reacting to the dialog's end already finds the new
    // state.
    m_controller.SetSupported();
    accept();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  for (QPushButton* button : {supported, close}) screen_size::GiveCaptionRoom(button);
  close->setFocus();
  screen_size::SetMinimumFromLayout(this);
  // The paragraph wraps, so the height depends on the width: the layout is asked what it needs at
  // 440 pixels.
  screen_size::FitOnScreen(this, 440, heightForWidth(440));
}
