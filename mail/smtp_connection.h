// A small blocking SMTP client over TCP (no TLS): greeting, EHLO or HELO, optional AUTH LOGIN,
// MAIL FROM, RCPT TO, DATA and QUIT. Replies that are not the expected ones reach the log through
// the warning and error hooks; credentials never do.
#pragma once

#include <string>

#include "crypto/log_sink.h"
#include "mail/smtp_message.h"
#include "mail/smtp_reply.h"

class CSmtpConnection {
 public:
  static constexpr int kDefaultReplyTimeoutMs = 30000;
  static constexpr size_t kPieceSize = 1024;

  explicit CSmtpConnection(ILogSink* log = nullptr);
  virtual ~CSmtpConnection();
  CSmtpConnection(const CSmtpConnection&) = delete;
  CSmtpConnection& operator=(const CSmtpConnection&) = delete;

  void SetUserName(const std::string& userName) { m_sUserName = userName; }
  void SetPassword(const std::string& password);
  void SetHelloName(const std::string& helloName) { m_sHelloName = helloName; }
  void SetUseEhlo(bool useEhlo) { m_bUseEhlo = useEhlo; }
  void SetReplyTimeoutMs(int milliseconds) { m_nReplyTimeoutMs = milliseconds; }

  // The "smtp" service's TCP port from the system's service table, 25 without one.
  static int DefaultPort();

  bool Connect(const std::string& host) { return Connect(host, DefaultPort()); }
  bool Connect(const std::string& host, int port);
  // Sends QUIT when connected, shuts the socket down and closes it.
  void Disconnect();
  // 0 when the server took the message, -1 when it has no sender address or no recipient at
  // all (or no connection), otherwise the failing reply code.
  int SendMessage(CSmtpMessage& message);
  // Sends the text (when not null) in pieces and reads the reply: its code, or -1 when no
  // complete reply arrived within the time-out.
  int SendCommand(const std::string* text);
  int SendCommand(const std::string& text) { return SendCommand(&text); }

  bool IsConnected() const { return m_bConnected; }
  bool IsExtended() const { return m_bExtended; }
  const std::string& LastReply() const { return m_sLastReply; }

  // Hooks for unexpected replies: write the reply text to the log. A code of -1 means the
  // connection is gone, so the connected flag is cleared (no QUIT follows).
  virtual int OnWarning(int code, const std::string& reply);
  virtual int OnError(int code, const std::string& reply);

  // Authenticates with AUTH LOGIN when a user name is set: 0 on success, else the reply code.
  int Authenticate();

 private:
  std::string GreetingName() const;
  bool SendAll(const char* data, size_t size);
  void DiscardPending();
  void Log(const std::string& line);

  ILogSink* m_pLog;
  bool m_bUseEhlo = true;
  int m_nReplyTimeoutMs = kDefaultReplyTimeoutMs;
  int m_nPort;
  std::string m_sUserName;
  std::string m_sPassword;
  std::string m_sHelloName;
  int m_hSocket = -1;
  std::string m_sLastReply;
  bool m_bConnected = false;
  bool m_bExtended = false;
  CSmtpReplyReader m_Reply;
};
