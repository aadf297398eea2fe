// A small blocking SMTP client over TCP: greeting, EHLO or HELO, STARTTLS whenever the server
// offers it (TLS from the first byte on port 465), optional AUTH PLAIN or LOGIN, MAIL FROM,
// RCPT TO, DATA and QUIT. TLS verifies the server's certificate chain (the system's trust store,
// plus a certificate file when one is set) and its host name; a server that offers STARTTLS and
// then fails it is not used in the clear. The password is only sent over TLS unless plain
// authentication is allowed. Replies that are not the expected ones reach the log through the
// warning and error hooks; credentials never do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

#include "mail/smtp_message.h"
#include "mail/smtp_reply.h"
#include "progress/log_sink.h"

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
  // A PEM file of further trusted certificates (a company's own authority); empty for the system's
  // trust store only.
  void SetCaFile(const std::string& path) { m_sCaFile = path; }
  // Lets AUTH go over a connection without TLS (the password is then readable on the way).
  void SetAllowPlainAuth(bool allow) { m_bAllowPlainAuth = allow; }

  // The port on which TLS starts with the connection instead of with STARTTLS.
  static constexpr int kImplicitTlsPort = 465;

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
  bool IsEncrypted() const { return m_pSsl != nullptr; }
  const std::string& LastReply() const { return m_sLastReply; }

  // Hooks for unexpected replies: write the reply text to the log. A code of -1 means the
  // connection is gone, so the connected flag is cleared (no QUIT follows).
  virtual int OnWarning(int code, const std::string& reply);
  virtual int OnError(int code, const std::string& reply);

  // Authenticates when a user name is set: AUTH PLAIN when the server offers it, AUTH LOGIN
  // otherwise. 0 on success (or without a user name), kAuthSkipped when the connection is not
  // encrypted and plain authentication is not allowed, else the reply code.
  static constexpr int kAuthSkipped = -2;
  int Authenticate();

 private:
  bool Greet(const std::string& name);
  void ReadCapabilities();
  bool StartTls(const std::string& host);
  int AuthPlain();
  int AuthLogin();
  // Reads what is there (waiting until the deadline): the byte count, 0 when closed, failed or
  // timed out.
  ssize_t ReadSome(char* buffer, size_t size, int64_t deadline);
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
  std::string m_sCaFile;
  bool m_bAllowPlainAuth = false;
  int m_hSocket = -1;
  SSL_CTX* m_pSslContext = nullptr;
  SSL* m_pSsl = nullptr;
  // From the EHLO reply.
  bool m_bOffersStartTls = false;
  bool m_bOffersAuthPlain = false;
  // Bytes that came after the last reply in the same read (a client must not see any after the
  // reply to STARTTLS: they would be commands injected before the encryption began).
  bool m_bBytesAfterReply = false;
  std::string m_sLastReply;
  bool m_bConnected = false;
  bool m_bExtended = false;
  CSmtpReplyReader m_Reply;
};
