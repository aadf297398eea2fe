// What the two request screens do, without widgets: the certificate request ("Apply for
// certificate", *.UCI) and the signature request (*.USI). The screen widgets hold the entry fields
// and the picture box and forward their buttons here; the controllers talk to the person through the
// prompter and own nothing but the record they edit.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/picture.h"
#include "settings/prompter.h"

class CSettingsStore;
class CSignatureData;
class ILogSink;

namespace request_texts {
// Default file names: the given text with blanks (and path separators) replaced by "_" and the
// local date as "%y%m%d": DefaultFileName("Private_%s_%s.SIG", "Jo Smith", t) gives
// "Private_Jo_Smith_240131.SIG".
QString DefaultFileName(const char* pattern, const std::string& text, time_t now);
// The folder part of a chosen path (cut at the last separator), empty when there is none.
QString FolderOf(const QString& path);
// The screens' notice for an entry longer than its field allows.
QString TooManyCharacters(int limit);
// Opens a record file for reading as the loaders do: on failure shows "File Not found" when the
// file is missing, then the system's description of the error. True when it can be read.
bool CheckReadable(IPrompter& prompter, const QString& path);
// Subject and body escaping of mailto links: the 21 reserved characters, every byte of 32 or less
// as a signed byte (so also 128 and up) and every byte above 122 become "%XX" (Windows-1252 bytes).
QString EscapeMailto(const QString& text);
// Shown when the system cannot hand a link to a program.
QString OpenFailedText(const QString& link);
}  // namespace request_texts

// The parts shared by both screens: the record, pictures, the password step.
class CRequestScreenBase {
 public:
  using Clock = std::function<time_t()>;

  CRequestScreenBase(IPrompter& prompter, CSettingsStore& settings, ILogSink* log, QSize pictureBox,
                     Clock clock);
  virtual ~CRequestScreenBase();

  CSignatureData& Record() { return *m_pRecord; }
  QSize PictureBox() const { return m_pictureBox; }

  // "Add ... picture": the picture chooser and loader. False when the chooser was cancelled; true
  // otherwise, with `image` null when the file did not load. The box drops its old picture first.
  bool ChoosePictureFile(QImage& image);
  // Picture acceptance: the size question, then the scaled JPEG into the record. True when the
  // record's picture changed.
  bool AcceptPicture(const QImage& image);
  // The record's picture for the box (null when it has none or it does not decode).
  QImage RecordPicture() const;

 protected:
  // The password step of a save: a record that already has a stretched hash asks first.
  void AskPassword();
  time_t Now() const { return m_clock ? m_clock() : time(nullptr); }
  virtual picture::EScreen Screen() const = 0;

  IPrompter& m_prompter;
  CSettingsStore& m_settings;
  ILogSink* m_pLog;
  QSize m_pictureBox;
  Clock m_clock;
  CSignatureData* m_pRecord = nullptr;
  std::unique_ptr<CSignatureData> m_pOwnRecord;
};

// Certificate request screen: always saves on OK and edits a record of its own.
class CCertificateRequestScreen : public CRequestScreenBase {
 public:
  struct SFields {
    QString sCompanyName, sCompanyAddress, sCompanyInformation, sResponsible, sIssuerContact;
  };
  static constexpr int kNameLimit = 512;
  static constexpr int kTextLimit = 1024;
  static const QSize kPictureBox;  // 312×80

  // record: the record to edit (kept by the caller); none: the screen creates its own.
  CCertificateRequestScreen(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                            CSignatureData* record = nullptr, Clock clock = {});

  QString Caption() const;
  QString BannerText() const;

  SFields FieldsFromRecord() const;
  // Screen into record, with the certificate flag set. False, after the notice, when an entry is
  // too long or holds a character the file cannot store.
  bool FieldsToRecord(const SFields& fields);

  // "Load": chooser, clear, read. True when the chooser was confirmed (the fields then show the
  // record, whatever the read gave).
  bool Load();
  // OK: false when the entries were refused (the screen stays open); true closes the screen, also
  // after a cancelled save chooser.
  bool Ok(const SFields& fields);

 protected:
  picture::EScreen Screen() const override { return picture::EScreen::CertificateRequest; }
};

// Signature request screen: settings from the caller, record usually from the caller too.
class CSignatureRequestScreen : public CRequestScreenBase {
 public:
  struct SFields {
    QString sName, sTitle, sEmail, sContact;
  };
  static const QSize kPictureBox;  // 162×54

  CSignatureRequestScreen(IPrompter& prompter, CSettingsStore& settings, ILogSink* log,
                          SSignatureRequestSettings& requestSettings, CSignatureData* record = nullptr,
                          Clock clock = {});

  SSignatureRequestSettings& Settings() { return m_requestSettings; }
  SFields FieldsFromRecord() const;
  bool FieldsToRecord(const SFields& fields);

  // "Load signature": true when the chooser was confirmed. `showDashes` runs before the read so the
  // screen can show "---" in its four fields.
  bool Load(const std::function<void()>& showDashes = {});
  // "Save": checks, chooser, password, write. True when a file was written (sets saved).
  bool Save(const SFields& fields);
  // OK: true when the screen may close.
  bool Ok(const SFields& fields);

 protected:
  picture::EScreen Screen() const override { return picture::EScreen::SignatureRequest; }

 private:
  SSignatureRequestSettings& m_requestSettings;
};
