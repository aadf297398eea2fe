// The main window: tab strip with five pages of large command buttons, the status field, the log
// view with its busy wheel, the bottom banner, and dropped files. Its logic is CMainController.
#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QUrl>
#include <QWidget>

#include "app/main_view.h"

class CIconButton;
class CLogView;
class CMainController;
class CStatusField;
class IPrompter;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTabBar;
class QVBoxLayout;

class CMainWindow : public QWidget, public IMainView {
  Q_OBJECT
 public:
  // Control identifiers of the large buttons.
  enum EButton {
    kSignNewFile = 1035,
    kOpenFileSignature = 1107,
    kCreateUncertifiedSignature = 1043,
    kOpenPrivateSignature = 1049,
    kSavePublicSignature = 1105,
    kApplyForCertificate = 1000,
    kOpenPrivateCertificate = 1002,
    kCertifySignature = 1047,
    kReCertify = 1103,
    kAutoEmailSettings = 1111,
    kDonate = 1110,
  };
  enum EPage { kFileSigning = 0, kSignatureMaintenance, kCertificateMaintenance, kSettings, kLog };

  CMainWindow(CMainController& controller, IPrompter& prompter, QWidget* parent = nullptr);
  ~CMainWindow() override;

  // IMainView
  void CreatePages(bool selfContained) override;
  void ShowBusy(bool busy) override;
  void ShowStatus(const QString& text, const QByteArray& picture) override;
  void RunDocumentWindow(const QString& path, bool open) override;
  void RunEmailSettings() override;
  void RunSupportScreen() override;

  // The page for a tab index (the missing certificate page shifts the later tabs).
  int PageForTab(int index) const;
  void ShowPage(int page);
  int CurrentPage() const { return m_nPage; }

  QTabBar* TabBar() const { return m_pTabs; }
  CIconButton* Button(int id) const { return m_buttons.value(id); }
  QPushButton* SupportButton() const { return m_pSupport; }
  CStatusField* StatusField() const { return m_pStatus; }
  CLogView* LogView() const { return m_pLogView; }
  static QImage MakeBanner(int width);
  // Height of the banner along the bottom edge, which no control may cover.
  static int BannerHeight();
  // Dropped files: exactly one local file opens (later, from the event loop); true when taken.
  bool DropFiles(const QList<QUrl>& urls);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The constructor's parts, in the order it calls them.
  void AddTopRow(QVBoxLayout* outer);
  void AddPages(QVBoxLayout* outer);
  void AddCommandButtons();
  void ConnectCommands();
  void AddButton(int id, int position, const QString& text, const QString& tooltip, int icon);

  CMainController& m_controller;
  IPrompter& m_prompter;
  QTabBar* m_pTabs = nullptr;
  QPushButton* m_pSupport = nullptr;
  CStatusField* m_pStatus = nullptr;
  CLogView* m_pLogView = nullptr;
  QStackedWidget* m_pStack = nullptr;
  QWidget* m_pCommands = nullptr;
  QWidget* m_pSlots[4] = {};
  QSystemTrayIcon* m_pTray = nullptr;
  QMap<int, CIconButton*> m_buttons;
  QImage m_banner;
  bool m_bSelfContained = false;
  bool m_bCloseAllowed = false;
  bool m_bFocusPlaced = false;
  int m_nPage = kFileSigning;
};
