// What the main window's logic needs of the window that shows it. The window implements it; the
// logic never includes a widget header.
#pragma once

#include <QByteArray>
#include <QString>

class IMainView {
 public:
  virtual ~IMainView() = default;

  // Inserts the tab strip's pages: four without the certificate page when the program carries its
  // own signature.
  virtual void CreatePages(bool selfContained) = 0;
  // Busy mode's look: tab strip and commands hidden, the log view with its busy wheel shown (the
  // wheel's timer runs while busy); off again shows the selected tab's page.
  virtual void ShowBusy(bool busy) = 0;
  // The status field's text and the active signature's picture (JPEG bytes, may be empty).
  virtual void ShowStatus(const QString& text, const QByteArray& picture) = 0;
  // The signed-file document window, modal. open: the container at path (or a chooser when the
  // path is empty); otherwise a new signature for the file at path (or a chooser).
  virtual void RunDocumentWindow(const QString& path, bool open) = 0;
  // The notification settings screen.
  virtual void RunEmailSettings() = 0;
  // The outreach screen (donation and sharing addresses, "I have supported" answer).
  virtual void RunSupportScreen() = 0;
};
