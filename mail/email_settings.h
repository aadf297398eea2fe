// Notification settings: whether and how people are notified by e-mail, the SMTP server and
// account, and the test message that checks them. Loading and saving (section "EMAIL" of the
// settings store, the password in its envelope) live in the Qt-side library quillora_mail; the
// rest, and the test exchange, need no Qt.
#pragma once

#include <string>

#include "mail/smtp_connection.h"
#include "progress/log_sink.h"

class CSettingsStore;

// Delivery modes.
enum : int {
  kEmailModeNone = 0,        // do not notify
  kEmailModeMailClient = 1,  // the user's mail program
  kEmailModeSmtpFirst = 2,   // SMTP, then the mail program
  kEmailModeSmtpOnly = 3,    // SMTP only
};

class CEmailSettings {
 public:
  static constexpr int kMaxHelloName = 64;

  CEmailSettings() = default;
  CEmailSettings(const CEmailSettings&) = default;
  CEmailSettings& operator=(const CEmailSettings&) = default;
  ~CEmailSettings();

  bool UsesSmtp() const {
    return m_iRadioSettings == kEmailModeSmtpFirst || m_iRadioSettings == kEmailModeSmtpOnly;
  }

  // Reads every field from section "EMAIL"; the password is decrypted from its envelope and
  // becomes both the password and its repetition (empty when it cannot be decrypted).
  bool LoadEmailSettings(CSettingsStore& store);
  // Writes the mode, the seven texts and the plain-authentication choice; a non-empty password is stored in
  // its envelope, an empty one sets the stored length to 0 and leaves the old envelope as it was.
  bool SaveEmailSettings(CSettingsStore& store) const;

  int m_iRadioSettings = kEmailModeNone;
  std::string m_sSMTPAddress;  // host name, optionally ":" and a port
  std::string m_sFromEmail;
  std::string m_sFromName;
  std::string m_sSMTPPassword;
  std::string m_sSMTPPasswordRepeat;  // not stored
  std::string m_sEmailTo;             // test recipient
  std::string m_sSMTPUserName;
  std::string m_sCustomHello;
  // A PEM file of further trusted certificates for the SMTP server's TLS (empty: the system's
  // trust store only), and whether the password may go over a connection without TLS. Settings
  // files written before these existed read as empty and false.
  std::string m_sSMTPCaFile;
  bool m_bAllowPlainAuth = false;
};

// Splits "host[:port]". The last ':' separates the port unless it is at position 0 or 1 (or
// absent): then the whole text is the host and port is 0 (the default port). False when the port
// is not a decimal number from 1 to 65535.
bool SplitServerAddress(const std::string& address, std::string& host, int& port);

// Subject and text of the test message.
extern const char* const kTestMailSubject;

// The test exchange of the settings screen and the command-line tool: connects with the given
// values, sends the test message to the test recipient and disconnects, writing the log lines.
// True when the server accepted the message.
bool SendTestMessage(const CEmailSettings& values, ILogSink* log,
                     int replyTimeoutMs = CSmtpConnection::kDefaultReplyTimeoutMs);
