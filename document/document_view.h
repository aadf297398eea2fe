// What the document window's logic needs of the window that shows it. The window implements it; the
// logic never includes a widget header. The log view and the status line are the controller's two
// CMainLog objects (Log(), StatusLine()); the window shows their text as it changes.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class CSignatureFile;

#include "document/signature_strip.h"

// The window's controls that the logic enables, shows or locks.
enum class EDocumentControl {
  // command buttons
  SelectFile,
  Load,
  SaveAs,
  MoreInfo,  // "More info" / "Return"
  Close,
  SignApproved,
  SignNotApproved,
  Review,  // "Open file for review"
  ExternalCompare,
  MergeSig,
  AddSigner,       // "Add other Signature"
  RemoveUnsigned,  // "Remove all Unsigned"
  AddComments,
  ShowComments,
  Print,
  // check boxes
  Embed,     // "File embedded inside signature."
  Encrypt,   // "Encrypt file"
  Compress,  // hidden and disabled
  // description fields
  FilePath,  // "File:" (always read-only to the person; locked with the description)
  Title,
  ProjectID,
  Other,
  Created,
  Version,
  Status,
};

// The description form as the person sees it (Unicode texts; the controller converts them).
struct SDocumentForm {
  QString sFilePath;
  QString sTitle;
  QString sProjectID;
  QString sOther;
  QString sCreated;
  QString sVersion;
  QString sStatus;
  bool bEmbed = true;
  bool bEncrypt = false;
  bool bCompress = false;
};

class IDocumentView {
 public:
  virtual ~IDocumentView() = default;

  // The form: ReadForm takes what the person typed; ShowForm puts the controller's values in.
  virtual SDocumentForm ReadForm() const = 0;
  virtual void ShowForm(const SDocumentForm& form) = 0;

  // Enable state and visibility of one control.
  virtual void SetEnabled(EDocumentControl control, bool enabled) = 0;
  virtual void SetShown(EDocumentControl control, bool shown) = 0;
  // Text fields (FilePath, ProjectID, Other, Created) that are read-only once the document is
  // signed.
  virtual void SetReadOnly(EDocumentControl control, bool readOnly) = 0;
  // Why a control is disabled, for those who cannot see it greyed out (empty: no reason).
  virtual void SetDisabledReason(EDocumentControl control, const QString& reason) = 0;
  // The line beside the sign buttons: which private signature signs, and whether its key is
  // unlocked.
  virtual void ShowSigner(const QString& text) = 0;
  // The caption of the log toggle: "More Info" or "Return".
  virtual void SetMoreInfoCaption(const QString& caption) = 0;

  // Busy look: the busy wheel's timer (150 ms ticks) runs while busy.
  virtual void ShowBusy(bool busy) = 0;
  // Log placement: shown, the log view covers the form (only the strip and the log toggle stay);
  // hidden, the form is back. externalCompareShown: whether "External compare" comes back with it.
  virtual void ShowLog(bool shown, bool externalCompareShown) = 0;

  // "File Hash:" and "Full Hash:" texts (hash texts with their CR LF, or empty).
  virtual void ShowHashes(const QString& fileHash, const QString& fullHash) = 0;
  // "Certificate info:" lines and the certificate's logo (JPEG bytes; empty: white background).
  virtual void ShowCertificate(const QString& line1, const QString& line2, const QByteArray& logo) = 0;
  // Rebuilds the strip from these entries, newest first (one small view each). The strip's own
  // scroll-bar flag and arithmetic are in signature_strip.h.
  virtual void RefreshStrip(const std::vector<SStripEntry>& entries) = 0;

  // Wait cursor while a command runs on the window's thread.
  virtual void SetWaitCursor(bool wait) = 0;
  // The title marks unsaved changes.
  virtual void ShowModified(bool modified) = 0;
  // The window closes (the controller has finished its closing steps).
  virtual void CloseWindow() = 0;
  // The print dialog, then the printed report of the container with statusText as its security
  // status.
  virtual void PrintReport(const CSignatureFile& file, const QString& statusText) = 0;
};
