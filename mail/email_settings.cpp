/*
 * Clears the passwords of a settings object when it is destroyed, splits a server address into
 * host and port, and runs the test mail exchange. SendTestMessage hands account, TLS and timeout
 * values to the connection before connecting, then builds and sends one message, logging its
 * progress.
 */
#include "mail/email_settings.h"

#include <string.h>

const char* const kTestMailSubject = "This is just a test email, please ignorre it.";

namespace {

// explicit_bzero is used because the compiler may drop an ordinary memset on memory that is about
// to be freed.
void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
}

}  // namespace

CEmailSettings::~CEmailSettings() {
  Wipe(m_sSMTPPassword);
  Wipe(m_sSMTPPasswordRepeat);
}

bool SplitServerAddress(const std::string& address, std::string& host, int& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon <= 1) {
    host = address;
    port = 0;
    return true;
  }
  host = address.substr(0, colon);
  std::string digits = address.substr(colon + 1);
  port = 0;
  // At most five digits keep the value at 99999 or less, so the sum can't overflow before the
  // range check. A false return can leave host and port already changed.
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

bool SendTestMessage(const CEmailSettings& values, ILogSink* log, int replyTimeoutMs) {
  CSmtpConnection smtp(log);
  smtp.SetReplyTimeoutMs(replyTimeoutMs);
  smtp.SetUserName(values.m_sSMTPUserName);
  smtp.SetPassword(values.m_sSMTPPassword);
  smtp.SetHelloName(values.m_sCustomHello);
  smtp.SetCaFile(values.m_sSMTPCaFile);
  smtp.SetAllowPlainAuth(values.m_bAllowPlainAuth);
  auto append = [log](const std::string& line) { Log(log, line); };
  append("Connecting to: " + values.m_sSMTPAddress);
  std::string host;
  int port = 0;
  bool connected = false;
  // An address that can't be split is reported as a failed connection. Port 0 selects the overload
  // that takes only the host.
  if (SplitServerAddress(values.m_sSMTPAddress, host, port))
    connected = port ? smtp.Connect(host, port) : smtp.Connect(host);
  if (!connected) {
    append("Could not Connect to SMTP Server");
    return false;
  }
  append("Connected to Smtp Server");
  append("Sending Test Email to " + values.m_sEmailTo + ".");
  CSmtpMessage message;
  message.SetSender(values.m_sFromName, values.m_sFromEmail);
  message.SetRecipient(std::string(), values.m_sEmailTo);
  message.SetSubject(kTestMailSubject);
  message.AddBody(kTestMailSubject, "text/plain", "iso-8859-1");
  bool sent = smtp.SendMessage(message) == 0;
  if (!sent) append("Send failed.");
  // Disconnecting follows a failed send as well, so the result is stored first.
  smtp.Disconnect();
  return sent;
}
