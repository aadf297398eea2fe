/*
 * Collects what a person enters in the page, a private signature, a document with its description,
 * and embedding choices, then turns it into one signed file or one added comment written to an
 * output stream. A new file lives in the object's own container session, while a received file
 * lives in a session borrowed from the caller; the later steps work on either through one
 * reference. The signer is loaded, unlocked and dated before signing, and for a new file the
 * document is set before its fields are edited. Failures return false or an exit status and
 * usually leave a text for Error(). Signing and commenting clear the signer, so it has to be
 * loaded again for another run.
 */
#include "web/page_sign.h"

#include "crypto/secure_wipe.h"
#include "records/byte_stream.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_file.h"
#include "records/text_encoding.h"
#include "records/validation.h"
#include "records/verdict.h"
#include "web/page_check.h"

namespace web {
namespace {

// The largest private signature the page reads: a record with its picture.
constexpr uint64_t kMaxSigner = 16u << 20;

// UTF-8 typed in the page to the files' single-byte text.
bool ToFileText(const std::string& utf8, std::string& out) { return records::Utf8ToWindows1252(utf8, out); }

}  // namespace

CPageSign::CPageSign() : m_session(m_own), m_bReceived(false), m_nDocumentMatches(-1) { m_session.Reset(); }

// The session is only referenced, so the caller must keep it alive longer than this object. The
// match result is fixed here: after a later document check, a new object is needed to sign.
CPageSign::CPageSign(records::CContainerSession& received, int documentMatches)
    : m_session(received), m_bReceived(true), m_nDocumentMatches(documentMatches) {}

CPageSign::~CPageSign() {
  if (m_pSigner) m_pSigner->Clear();
  SecureWipe(m_sEncryptPassword.data(), m_sEncryptPassword.size());
}

// The previous signer is dropped first, so after a failed load there is no signer at all, and a
// date set earlier is gone with the old record.
bool CPageSign::LoadSigner(const IByteSource& sig) {
  m_pSigner.reset();
  std::vector<uint8_t> bytes;
  std::string error;
  // Tested before the buffer is sized, so an oversized source cannot force a large allocation;
  // exactly 16 MiB (16777216 bytes) still passes.
  if (sig.Size() > kMaxSigner) {
    m_sError = "This is not a private signature (*.SIG): it is too large.";
    return false;
  }
  bytes.resize(static_cast<size_t>(sig.Size()));
  if (!sig.ReadAt(0, bytes.data(), bytes.size(), error)) {
    m_sError = "The private signature could not be read: " + error;
    return false;
  }
  auto record = std::make_unique<CSignatureData>();
  record->m_bIsCertificate = 0;
  const bool read = records::ReadRecord(*record, bytes.data(), bytes.size(), &m_log);
  // Wiped before the result is tested, so the raw bytes are erased whether or not they parsed as a
  // private signature.
  SecureWipe(bytes.data(), bytes.size());
  if (!read || !records::IsPrivateSignature(*record)) {
    m_sError = records::kNotPrivateSignature;
    return false;
  }
  m_pSigner = std::move(record);
  return true;
}

// The name is converted before anything is stored, so a refused name leaves the earlier document
// in place. Success replaces the whole description, so SetField and SetEmbedding have to come
// afterwards or their values are lost.
bool CPageSign::SetDocument(std::shared_ptr<const IByteSource> document, const std::string& utf8Name) {
  std::string name;
  if (!ToFileText(utf8Name, name) || name.empty()) {
    m_sError = "The document's name holds a character that signed files cannot store.";
    return false;
  }
  m_pDocument = std::move(document);
  m_sDocumentName = name;
  // The document chosen here is the one a save may embed.
  m_session.ChooseDocument();
  m_session.File().m_sFileName = name;
  m_description = m_session.NewDocumentDescription(name);
  return true;
}

std::vector<std::string> CPageSign::Defaults() const {
  const records::SDescription& d = m_description;
  std::vector<std::string> out;
  // The order must stay that of EField, because the page reads these texts by position; a field
  // with no value comes back as an empty string.
  for (const auto* f : {&d.sTitle, &d.sProjectID, &d.sOther, &d.sCreated, &d.sVersion, &d.sStatus})
    out.push_back(records::Windows1252ToUtf8(f->value_or("")));
  return out;
}

bool CPageSign::SetField(int field, const std::string& utf8) {
  static const char* const kNames[kFieldCount] = {"The title", "The project id", "Other",
                                                  "Created",   "The version",    "The status"};
  // Parallel to kNames and EField: index 3 pairs "Created" with sCreated. A new field has to be
  // added at the same place in all of them.
  std::optional<std::string>* fields[kFieldCount] = {&m_description.sTitle,   &m_description.sProjectID,
                                                     &m_description.sOther,   &m_description.sCreated,
                                                     &m_description.sVersion, &m_description.sStatus};
  if (field < 0 || field >= kFieldCount) return false;
  std::string text;
  if (!ToFileText(utf8, text)) {
    m_sError = std::string(kNames[field]) + " holds a character that signed files cannot store.";
    return false;
  }
  *fields[field] = text;
  return true;
}

bool CPageSign::SetEmbedding(bool embed, bool encrypt, const std::string& utf8Password) {
  // The bytes are overwritten before clear(), which resets the length but need not erase the
  // buffer.
  SecureWipe(m_sEncryptPassword.data(), m_sEncryptPassword.size());
  m_sEncryptPassword.clear();
  m_description.bEmbed = embed;
  // Encryption counts only together with embedding: embed false with encrypt true gives bEncrypt
  // false, and the password is then ignored.
  m_description.bEncrypt = embed && encrypt;
  if (!m_description.bEncrypt) return true;
  if (!ToFileText(utf8Password, m_sEncryptPassword)) {
    m_sError = "The encryption password holds a character that signed files cannot store.";
    return false;
  }
  if (m_sEncryptPassword.empty()) {
    m_sError = "The encryption password is empty.";
    return false;
  }
  return true;
}

std::vector<std::string> CPageSign::Questions() {
  // The questions are asked of the session, so a new file first needs the description as it stands
  // now. A received file keeps its own.
  if (!m_bReceived) m_session.ApplyDescription(m_sDocumentName, m_description);
  return m_pSigner ? m_session.SigningQuestions(*m_pSigner) : std::vector<std::string>{};
}

int CPageSign::Unlock(const std::string& utf8Password) {
  if (!m_pSigner) return kExitUnreadable;
  // A key that is already loaded is accepted without looking at the password.
  if (m_pSigner->m_bPrivateKeysLoaded) return kExitOk;
  std::string password;
  if (!ToFileText(utf8Password, password)) {
    SecureWipe(password.data(), password.size());
    m_sError = "The password holds a character that the files cannot store.";
    return kExitUnreadable;
  }
  const bool unlocked = records::UnlockWithPassword(*m_pSigner, password);
  SecureWipe(password.data(), password.size());
  if (unlocked) return kExitOk;
  m_sError = "Incorrect Password.";
  return kExitRefused;
}

void CPageSign::SetDate(double when, const std::string& zone, int gmtDifference) {
  if (!m_pSigner) return;
  std::string zoneText;
  // A zone name that cannot be stored becomes empty instead of stopping the signing; the
  // difference to GMT is still recorded.
  if (!ToFileText(zone, zoneText)) zoneText.clear();
  m_pSigner->m_tSignatureDate = static_cast<time_t>(when);
  m_pSigner->m_sTimeZone = zoneText;
  m_pSigner->m_nGMTDifference = gmtDifference;
  m_pSigner->m_bExtraInfo = 1;
}

// Requires a signer, which the callers have checked. The key is cleared on failure too, so a
// refused signing cannot simply be repeated.
bool CPageSign::SignNow(bool approved) {
  m_log.AppendLine("Signing " + m_session.File().m_sFilePath + "\r\n");
  const bool ok = m_session.Sign(*m_pSigner, approved, &m_log);
  // The private key leaves the module's memory as soon as it has signed.
  m_pSigner->Clear();
  if (!ok) m_sError = "Error Could not sign.";
  return ok;
}

// A received file is signed only once its document was checked and matched: nothing is signed
// blind. The new entry goes in, and the save keeps everything else as it was read.
int CPageSign::SignReceived(bool approved, COutStream& out) {
  const records::ESignDocument document = records::DocumentForSigning(m_nDocumentMatches);
  if (document != records::ESignDocument::kReady) {
    m_pSigner->Clear();
    m_sError = document == records::ESignDocument::kMismatch
                   ? records::kSignMismatchText
                   : "The document was not checked (choose it, or enter the password of the embedded "
                     "document): nothing is signed blind.";
    return document == records::ESignDocument::kMismatch ? kExitRefused : kExitNotChecked;
  }
  if (!SignNow(approved)) return kExitRefused;
  SSaveOptions options;
  // No document source is supplied here, since the received file's data is kept as it was read.
  if (!m_session.Save(out, SWriteSources{}, &m_log, options)) {
    if (m_sError.empty()) m_sError = "The signed file could not be written: see the log.";
    return kExitUnreadable;
  }
  return kExitOk;
}

int CPageSign::Comment(const std::string& utf8, COutStream& out) {
  if (!m_bReceived || !m_pSigner) {
    m_sError = "Choose a signed file and your private signature (*.SIG): comments are added under its name.";
    return kExitUnreadable;
  }
  std::string lines;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Turns a lone LF into CR LF and leaves existing pairs alone: "a\nb" becomes "a\r\nb", while
    // "a\r\nb" is unchanged. The test for i == 0 keeps a leading LF from reading before the start
    // of the text.
    if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) lines += '\r';
    lines += utf8[i];
  }
  std::string text;
  if (!ToFileText(lines, text)) {
    m_sError = "The comment holds a character that signed files cannot store.";
    return kExitUnreadable;
  }
  if (text.empty()) {
    m_sError = "Write the comment first.";
    return kExitUnreadable;
  }
  // Only the signer's name is used, so no unlocking is needed; it must be read before Clear().
  m_session.AddComment(m_pSigner->m_sName, text);
  m_pSigner->Clear();
  if (!m_session.Save(out, SWriteSources{}, &m_log, SSaveOptions{})) {
    m_sError = "The signed file could not be written: see the log.";
    return kExitUnreadable;
  }
  return kExitOk;
}

bool CPageSign::EmbeddedAsIs(uint64_t& offset, uint64_t& length) const {
  const CSignatureFile& file = m_session.File();
  std::string reason;
  // An encrypted file is ruled out before the offsets are looked up, and an empty range counts as
  // no embedded data.
  return !file.m_bEncrypt && validation::EmbeddedBytes(file, offset, length, reason) && length != 0;
}

int CPageSign::Sign(bool approved, COutStream& out) {
  // A received file goes on from here only with an unlocked key; without one it fails the next
  // test, so everything below that test handles new files.
  if (m_bReceived && m_pSigner && m_pSigner->m_bPrivateKeysLoaded) return SignReceived(approved, out);
  if (!m_pSigner || !m_pSigner->m_bPrivateKeysLoaded || !m_pDocument) {
    if (m_pSigner) m_pSigner->Clear();
    if (m_sError.empty()) m_sError = "Choose a document and a private signature, and enter its password.";
    return kExitUnreadable;
  }
  m_session.ApplyDescription(m_sDocumentName, m_description);
  CSignatureFile& file = m_session.File();
  if (m_description.bEncrypt) file.SetEmbeddedPassword(m_sEncryptPassword);
  // The file has been given the password by now, so this copy is no longer needed.
  SecureWipe(m_sEncryptPassword.data(), m_sEncryptPassword.size());
  m_sEncryptPassword.clear();

  SWriteSources sources;
  sources.openDocument = [this](ILogSink*) -> const IByteSource* { return m_pDocument.get(); };
  SSaveOptions options;
  options.documentChosen = true;
  // Set by the callback during Save, so that a refused signature can be told apart from a failed
  // write afterwards.
  bool signedOk = true;
  if (file.m_bEmbed) {
    // The document is hashed as it is embedded, and that hash is signed before the body.
    options.beforeBody = [&] { return signedOk = SignNow(approved); };
  } else {
    const records::SHashPlan plan = m_session.PrepareHash(
        [this] {
          return records::SDocumentSource{m_pDocument, records::EHashSource::kReady, {}};
        },
        &m_log);
    // Without embedding, the hash must be complete before signing. The tests run in order: the
    // source is ready, hashing succeeds, and the check reports a file with no signature yet.
    if (plan.kind != records::EHashSource::kReady || !m_session.Hash(m_log) ||
        m_session.HashCheck() != records::EDocumentCheck::kUnsigned) {
      m_pSigner->Clear();
      m_sError = plan.kind == records::EHashSource::kTooLarge
                     ? "The document is too large to sign (4 GiB or more)."
                     : "The document could not be read.";
      return kExitUnreadable;
    }
    if (!SignNow(approved)) return kExitRefused;
  }
  const bool saved = m_session.Save(out, sources, &m_log, options);
  // Also covers a save that failed before the signing callback ran.
  m_pSigner->Clear();
  // Tested before the save result, so a refused signing returns kExitRefused even if the save
  // failed as well.
  if (!signedOk) return kExitRefused;
  if (!saved) {
    if (m_sError.empty()) m_sError = "The signed file could not be written: see the log.";
    return kExitUnreadable;
  }
  return kExitOk;
}

}  // namespace web
