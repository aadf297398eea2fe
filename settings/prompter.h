// How flows talk to the person. The Qt implementation shows real dialogs; tests use a scripted
// prompter that records every text and answers from a script. Flows never include widget headers.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class CSignatureData;

// The password and entropy dialog; the numbers are the dialog's own mode numbers.
enum class EPasswordDialogMode { CollectRandomData = 0, NewPassword = 1, EnterPassword = 2, ConfirmDate = 3 };

struct SPasswordDialogRequest {
  EPasswordDialogMode mode = EPasswordDialogMode::EnterPassword;
  uint8_t* pPool = nullptr;  // collect-random-data mode: the entropy pool filled in place
  size_t nPoolSize = 0;
  bool bAutoClose = false;  // "Continue" in collect mode closes with OK instead of asking a password
  QString sHeading;         // replace the mode's own heading and text when not empty
  QString sText;
};

struct SPasswordDialogResult {
  std::string sPassword;  // Windows-1252 bytes; whoever receives it wipes it after use
  std::string sTimeZone;  // confirm-date mode
  time_t tTime = 0;
  int nGMTDifference = 0;  // minutes
};

// Settings of the signature request screen, given by the caller before it is shown.
struct SSignatureRequestSettings {
  QString sCaption = "Create uncertified signature";
  QString sBannerText =
      "This file is later used to create a valid private signature, by your\r\ncertificate responsible.";
  bool bSaveOnOk = false;     // OK saves a *.USI first; the "Save" button is hidden
  bool bLoadAtStart = false;  // run "Load signature" as soon as the screen opens
  bool bSaved = false;        // set by the screen when a *.USI file was written
};

// The comments screen: a read-only view of a text under a banner, and in add mode an input whose
// "Add comment" appends the commenter's entry to the text.
struct SCommentsRequest {
  bool bAddMode = false;
  QString sBannerTitle = "Short comment";
  QString sBannerSubtitle = "Add/view short comments about the signature.. ";
  QString sName;  // the commenter (add mode)
  QString sText;  // the text shown; in add mode the screen's text when it closes
};

class IPrompter {
 public:
  virtual ~IPrompter() = default;

  // Message box with an OK button.
  virtual void Message(const QString& text) = 0;
  // Yes/No question; true for Yes.
  virtual bool Question(const QString& text) = 0;
  // Yes/No/Cancel question, where Cancel (and Escape) takes back what the person was doing.
  enum class EAnswer { Yes, No, Cancel };
  virtual EAnswer QuestionWithCancel(const QString& text) = 0;
  // File choosers. filter is in the "Text|*.x|Text2|*.y|" form; folder may be empty.
  // An empty result means cancelled. Save choosers ask before overwriting.
  virtual QString OpenFile(const QString& title, const QString& filter, const QString& folder) = 0;
  // An open chooser that starts with a name pattern ("*.jpg"): it shows the filter that holds the
  // pattern and takes the pattern's extension as the default one.
  virtual QString OpenFileWithPattern(const QString& title, const QString& filter, const QString& folder,
                                      const QString& pattern) {
    (void)pattern;
    return OpenFile(title, filter, folder);
  }
  virtual QString SaveFile(const QString& title, const QString& filter, const QString& folder,
                           const QString& defaultName) = 0;

  // The password and entropy dialog (OK true, Cancel false).
  virtual bool PasswordDialog(const SPasswordDialogRequest& request, SPasswordDialogResult& result) = 0;

  // The two request screens, modal, over a record that stays with the caller. True for OK.
  virtual bool ShowSignatureRequest(SSignatureRequestSettings& settings, CSignatureData& record) = 0;
  virtual bool ShowCertificateRequest(CSignatureData& record) = 0;

  // The comments screen, modal. True when the text changed (add mode).
  virtual bool ShowComments(SCommentsRequest& request) = 0;

  // Hands a link (mailto:) to the system's program for it; false when that fails.
  virtual bool OpenUrl(const QString& url) = 0;
  // Why the last OpenUrl failed, in a sentence for the person, when that is known.
  virtual QString OpenFailureCause() const { return {}; }
};
