// How flows talk to the person. The Qt implementation shows real dialogs; tests use a scripted
// prompter that records every text and answers from a script. Flows never include widget headers.
#pragma once

#include <QString>
#include <QStringList>

class IPrompter {
 public:
  virtual ~IPrompter() = default;

  // Message box with an OK button.
  virtual void Message(const QString& text) = 0;
  // Yes/No question; true for Yes.
  virtual bool Question(const QString& text) = 0;
  // File choosers. filter is in the "Text|*.x|Text2|*.y|" form; folder may be empty.
  // An empty result means cancelled. Save choosers ask before overwriting.
  virtual QString OpenFile(const QString& title, const QString& filter, const QString& folder) = 0;
  virtual QString SaveFile(const QString& title, const QString& filter, const QString& folder,
                           const QString& defaultName) = 0;
};
