// Loading and saving the notification settings in section "EMAIL" of the settings store. The SMTP
// password is kept only in its envelope, under the SHA-512 of the installation's pass phrase.
#include <string.h>

#include <QString>
#include <vector>

#include "crypto/password.h"
#include "crypto/secure_buffer.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha512.h"
#include "installation/installation.h"
#include "mail/email_settings.h"
#include "settings/settings_store.h"
#include "settings/text_1252.h"

namespace {

const QString kSection = QStringLiteral("EMAIL");

// The key material of the stored password; wiped by its destructor.
struct CSmtpKeyMaterial {
  CSmtpKeyMaterial() {
    // The key is derived anew for each object, so it exists only in the scope that encrypts or
    // decrypts.
    const std::string& phrase = installation::SmtpPassPhrase();
    Sha512(phrase.data(), phrase.size(), m_Key);
  }
  ~CSmtpKeyMaterial() { SecureWipe(m_Key, sizeof m_Key); }
  uint8_t m_Key[kSha512DigestSize];
};

std::string GetText(const CSettingsStore& store, const char* key) {
  std::string out;
  // Text that can't be converted reads as empty, never as a partial result.
  if (!text1252::FromQString(store.GetString(kSection, QString::fromLatin1(key)), out)) out.clear();
  return out;
}

void SetText(CSettingsStore& store, const char* key, const std::string& value) {
  store.SetString(kSection, QString::fromLatin1(key), text1252::ToQString(value));
}

}  // namespace

bool CEmailSettings::LoadEmailSettings(CSettingsStore& store) {
  m_iRadioSettings = store.GetInt(kSection, "m_iRadioSettings", kEmailModeNone);
  // A stored mode outside 0 to 3, such as 7, turns notification off instead of reaching code that
  // expects a known mode.
  if (m_iRadioSettings < kEmailModeNone || m_iRadioSettings > kEmailModeSmtpOnly)
    m_iRadioSettings = kEmailModeNone;
  m_sSMTPAddress = GetText(store, "m_sSMTPAddress");
  m_sFromEmail = GetText(store, "m_sFromEmail");
  m_sFromName = GetText(store, "m_sFromName");
  m_sEmailTo = GetText(store, "m_sEmailTo");
  m_sSMTPUserName = GetText(store, "m_sSMTPUserName");
  m_sCustomHello = GetText(store, "m_sCustomHello");
  // Saving applies the same limit, but the store may hold a longer text, so it is cut here as
  // well.
  if (m_sCustomHello.size() > static_cast<size_t>(kMaxHelloName)) m_sCustomHello.resize(kMaxHelloName);
  m_sSMTPCaFile = GetText(store, "m_sSMTPCaFile");
  m_bAllowPlainAuth = store.GetInt(kSection, "m_bAllowPlainAuth", 0) != 0;

  // Wiping has to come before clear(), which only sets the length to 0 and needn't erase the
  // characters. Doing both before the envelope is read also means that a failed decryption can't
  // leave the previous password in place.
  SecureWipe(m_sSMTPPassword.data(), m_sSMTPPassword.size());
  SecureWipe(m_sSMTPPasswordRepeat.data(), m_sSMTPPasswordRepeat.size());
  m_sSMTPPassword.clear();
  m_sSMTPPasswordRepeat.clear();
  // Length 0 means that no password is stored, even if an older envelope is still present.
  int size = store.GetInt(kSection, "nSizeEncrypted", 0);
  if (size != 0) {
    QByteArray envelope = store.GetBinary(kSection, "m_sSMTPPasswordOne");
    CSmtpKeyMaterial key;
    // The stored length must match the stored envelope; a failed check value reads as no password.
    if (!envelope.isEmpty() && envelope.size() == size && envelope.size() % kEnvelopeBlockSize == 0) {
      CSecureBytes payload;
      if (SecureAllocate(payload, static_cast<size_t>(envelope.size())) &&
          DecryptWithPasswordHash(envelope.constData(), static_cast<size_t>(envelope.size()), key.m_Key,
                                  payload.data())) {
        const char* text = reinterpret_cast<const char*>(payload.data());
        // The password ends at the first zero byte, and the bound stops the scan two bytes before
        // the end of the payload when there is none. A password that contains a zero byte would
        // come back shortened.
        m_sSMTPPassword.assign(text, strnlen(text, static_cast<size_t>(envelope.size()) - 2));
        m_sSMTPPasswordRepeat = m_sSMTPPassword;
      }
    }
  }
  // The result is true even when the password couldn't be recovered; a caller can tell only from
  // the empty password.
  return true;
}

bool CEmailSettings::SaveEmailSettings(CSettingsStore& store) const {
  store.SetInt(kSection, "m_iRadioSettings", m_iRadioSettings);
  SetText(store, "m_sSMTPAddress", m_sSMTPAddress);
  SetText(store, "m_sFromEmail", m_sFromEmail);
  SetText(store, "m_sFromName", m_sFromName);
  SetText(store, "m_sEmailTo", m_sEmailTo);
  SetText(store, "m_sSMTPUserName", m_sSMTPUserName);
  // The cut is made on a copy, so the object keeps its full text and the method can stay const.
  SetText(store, "m_sCustomHello", m_sCustomHello.substr(0, kMaxHelloName));
  SetText(store, "m_sSMTPCaFile", m_sSMTPCaFile);
  store.SetInt(kSection, "m_bAllowPlainAuth", m_bAllowPlainAuth ? 1 : 0);
  bool ok = true;
  if (m_sSMTPPassword.empty()) {
    store.SetInt(kSection, "nSizeEncrypted", 0);
  } else {
    CSmtpKeyMaterial key;
    std::vector<uint8_t> envelope;
    // When encryption fails, the other settings are still saved and only the return value reports
    // it.
    ok = EncryptWithPasswordHash(m_sSMTPPassword.data(), m_sSMTPPassword.size(), key.m_Key, envelope);
    // Writing 0 after a failure keeps a later load from decrypting the envelope of an earlier
    // password. On success the length must equal the envelope's size, because loading compares the
    // two.
    store.SetInt(kSection, "nSizeEncrypted", ok ? static_cast<int>(envelope.size()) : 0);
    if (ok)
      store.SetBinary(kSection, "m_sSMTPPasswordOne",
                      QByteArray(reinterpret_cast<const char*>(envelope.data()),
                                 static_cast<qsizetype>(envelope.size())));
  }
  // The store is synchronised on both paths, with or without a password and also after a failed
  // encryption.
  store.Sync();
  return ok;
}
