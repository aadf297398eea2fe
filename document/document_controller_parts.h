// What the document controller's source files share: path and text conversions and the start of
// long work. Not for other users of the controller.
#pragma once

#include <QString>

#include <string>
#include <utility>

#include "document/document_controller.h"
#include "settings/prompter.h"

namespace document_parts {

inline const char* const kSelectFilter = "All files |*.*|";

std::string Local(const QString& path);
QString FromLocal(const std::string& path);
QString Text(const std::string& bytes);
// Everything before the last '/', empty when there is none.
QString FolderOf(const QString& path);

// The wait cursor for the length of a command on the window's thread.
class CWaitCursor {
 public:
  explicit CWaitCursor(IDocumentView* view) : m_pView(view) { m_pView->SetWaitCursor(true); }
  ~CWaitCursor() { m_pView->SetWaitCursor(false); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  IDocumentView* m_pView;
};

}  // namespace document_parts

template <class Result, class Work, class Done>
bool CDocumentController::StartTask(ETaskKind kind, Work work, Done done) {
  const ETaskStart start = m_runner.Run<Result>(kind, std::move(work), std::move(done));
  if (start == ETaskStart::kStarted) return true;
  m_prompter.Message(start == ETaskStart::kBusy
                         ? "You are already calculating please wait until it is finished"
                         : "Error could not start the worker thread.");
  return false;
}
