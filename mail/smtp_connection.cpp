/*
 * Carries one SMTP session at a time over a non-blocking socket that is made to look blocking by
 * polling against deadlines. Connect opens the socket, starts TLS where it applies, greets the
 * server and tries to authenticate; SendMessage then runs one mail transaction, and Disconnect
 * returns the object to its unconnected state. Commands and message text go through SendCommand,
 * which leaves the reply in m_sLastReply for the callers to parse or log. m_pSsl decides whether
 * bytes travel through OpenSSL or straight over the socket, and m_bConnected decides whether QUIT
 * and RSET are still worth sending.
 */
#include "mail/smtp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// The monotonic clock keeps deadlines right when the wall clock is changed. 12 s and 345678901 ns
// give 12345.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Never returns a negative number, because poll() takes a negative time-out as "wait for ever". A
// deadline already past gives 0, so the caller's poll still checks the socket once without
// waiting.
int RemainingMs(int64_t deadline) {
  int64_t left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

// explicit_bzero is used because the compiler may drop a plain memset on memory that is not read
// again. The bytes must be overwritten before clear(), which only sets the length to 0.
void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Opens a non-blocking TCP connection to one address, waiting at most timeoutMs.
int ConnectTo(const sockaddr* address, socklen_t length, int timeoutMs) {
  int s = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (s < 0) return -1;
  if (connect(s, address, length) == 0) return s;
  // A non-blocking connect normally reports EINPROGRESS and finishes in the background. The socket
  // becomes writable both on success and on failure, so SO_ERROR has to be read to tell the two
  // apart.
  if (errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int64_t deadline = NowMs() + timeoutMs;
    int r;
    do {
      r = poll(&p, 1, RemainingMs(deadline));
    } while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (r == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0) return s;
  }
  close(s);
  return -1;
}

// Expects an IPv6 address without its square brackets; Connect strips them before the name gets
// this far.
bool IsIpAddress(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Waits until the socket is readable (or writable); false on time-out or error.
bool WaitFor(int socket, short events, int64_t deadline) {
  for (;;) {
    pollfd p{socket, events, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    // A signal only interrupts the wait. The next round computes the time left from the same
    // deadline, so repeated signals cannot extend it.
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the server has gone; the
// signal is held back while this object lives and a SIGPIPE raised meanwhile is taken away, so
// that a closed connection is an error code and not the end of the program.
class CNoSigPipe {
 public:
  CNoSigPipe() {
    sigemptyset(&m_Set);
    sigaddset(&m_Set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else, so it is remembered here and the
    // destructor leaves it in place.
    m_bPendingBefore = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_Set, &m_Old);
  }
  ~CNoSigPipe() {
    if (!m_bPendingBefore) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec none{};
        // The zero time-out takes the pending signal without waiting. This has to happen before
        // the old mask is restored, or the signal would be delivered at that moment.
        sigtimedwait(&m_Set, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_Old, nullptr);
  }
  CNoSigPipe(const CNoSigPipe&) = delete;
  CNoSigPipe& operator=(const CNoSigPipe&) = delete;

 private:
  sigset_t m_Set{};
  sigset_t m_Old{};
  bool m_bPendingBefore = false;
};

// The first reason OpenSSL queued, in words, or the fallback.
std::string SslReason(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : fallback;
}

}  // namespace

CSmtpConnection::CSmtpConnection(ILogSink* log) : m_pLog(log), m_nPort(DefaultPort()) {}

// Disconnect may still send QUIT and write to the log, so the log sink must outlive this object.
// The hooks called from here are this class's own versions, since a derived part is already
// destroyed.
CSmtpConnection::~CSmtpConnection() {
  Disconnect();
  Wipe(m_sPassword);
}

void CSmtpConnection::SetPassword(const std::string& password) {
  // The old password is overwritten first, because the assignment may move to a new buffer and
  // release the old one with its contents intact.
  Wipe(m_sPassword);
  m_sPassword = password;
}

int CSmtpConnection::DefaultPort() {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r("smtp", "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found)
    return ntohs(static_cast<uint16_t>(found->s_port));
  return 25;
}

void CSmtpConnection::Log(const std::string& line) { ::Log(m_pLog, line); }

// Unlike OnError, this leaves m_bConnected alone: it serves replies after which the session goes
// on, such as one refused recipient or a failed login.
int CSmtpConnection::OnWarning(int code, const std::string& reply) {
  if (!reply.empty()) Log(reply);
  return 0;
}

int CSmtpConnection::OnError(int code, const std::string& reply) {
  if (!reply.empty()) {
    Log(reply);
  } else if (code == -1) {
    Log("No reply from the SMTP server.");
  }
  // With the flag cleared, Disconnect skips QUIT and SendMessage skips RSET, so neither waits for
  // an answer from a silent server.
  if (code == -1) m_bConnected = false;
  return 0;
}

// Falls back from the configured name to the machine's name and then to "localhost". "my host" is
// rejected for its blank, and a name of 64 characters or more for its length.
std::string CSmtpConnection::GreetingName() const {
  // The configured name goes into the EHLO line as it stands, so it must be one plain word.
  bool usable = !m_sHelloName.empty() && m_sHelloName.size() < 64;
  for (unsigned char c : m_sHelloName)
    if (c <= 32 || c >= 127) usable = false;
  if (usable) return m_sHelloName;
  char name[256] = {};
  // One byte less than the array is offered, so the zero-filled last byte ends the string even if
  // the name is cut short.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

// Any earlier session is closed first, even when the arguments are then refused. Every failure
// after the socket is open goes through Disconnect, so false leaves no socket or TLS object
// behind. True does not mean that the login succeeded.
bool CSmtpConnection::Connect(const std::string& host, int port) {
  Disconnect();
  if (port <= 0 || port > 65535 || host.empty()) return false;
  m_nPort = port;

  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    m_hSocket = ConnectTo(reinterpret_cast<sockaddr*>(&v4), sizeof v4, m_nReplyTimeoutMs);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string name = host;
    // "[::1]" becomes "::1", since the resolver does not take the brackets.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return false;
    // The first address that takes the connection (a name may resolve to IPv6 and IPv4).
    for (addrinfo* a = list; a && m_hSocket < 0; a = a->ai_next)
      m_hSocket = ConnectTo(a->ai_addr, a->ai_addrlen, m_nReplyTimeoutMs);
    freeaddrinfo(list);
  }
  if (m_hSocket < 0) return false;

  // The certificate is checked against the name without brackets, so that an IPv6 address is
  // recognised as an address.
  std::string hostName = host;
  if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']')
    hostName = hostName.substr(1, hostName.size() - 2);
  // On this port the server expects the handshake before it sends its greeting, so TLS must start
  // before the first reply is read.
  if (port == kImplicitTlsPort && !StartTls(hostName)) {
    Disconnect();
    return false;
  }
  // A null text sends nothing and just reads the greeting, which the server sends unasked.
  int code = SendCommand(nullptr);
  if (code != 220) {
    OnError(code, m_sLastReply);
    Disconnect();
    return false;
  }
  std::string name = GreetingName();
  if (!Greet(name)) {
    Disconnect();
    return false;
  }
  if (!IsEncrypted()) {
    if (m_bExtended && m_bOffersStartTls) {
      // Offered: from here on the connection is encrypted or not used at all, so that someone in
      // the middle cannot strip the encryption by spoiling the handshake.
      code = SendCommand("STARTTLS\r\n");
      if (code != 220) {
        OnError(code, m_sLastReply);
        Log("The SMTP server offered encryption (STARTTLS) but refused to start it; not sending in the "
            "clear.");
        Disconnect();
        return false;
      }
      if (m_bBytesAfterReply) {
        Log("The SMTP server sent data before the encryption began; the connection is not used.");
        Disconnect();
        return false;
      }
      // RFC 3207: everything known from before the handshake is forgotten and asked again.
      if (!StartTls(hostName) || !Greet(name)) {
        Disconnect();
        return false;
      }
    } else {
      Log("The SMTP server offers no encryption (STARTTLS): the connection is not encrypted.");
    }
  }
  // Set only after the greeting has succeeded, so the Disconnect calls above close the socket
  // without sending QUIT.
  m_bConnected = true;
  if (m_bExtended) Authenticate();
  return true;
}

// Any answer to EHLO other than 250 leads to a try with HELO. After HELO m_bExtended stays false,
// and with it go STARTTLS and the login in Connect. It runs again after STARTTLS, which replaces
// the capabilities learned in the clear.
bool CSmtpConnection::Greet(const std::string& name) {
  int code = -1;
  m_bExtended = false;
  if (m_bUseEhlo) {
    code = SendCommand("EHLO " + name + "\r\n");
    if (code == 250) m_bExtended = true;
  }
  if (!m_bExtended) code = SendCommand("HELO " + name + "\r\n");
  if (code != 250) {
    OnError(code, m_sLastReply);
    return false;
  }
  ReadCapabilities();
  return true;
}

void CSmtpConnection::ReadCapabilities() {
  // Cleared before the early return, so a HELO session does not keep offers from an earlier
  // greeting.
  m_bOffersStartTls = false;
  m_bOffersAuthPlain = false;
  if (!m_bExtended) return;
  // Each line after the first: "250-KEYWORD params" or "250 KEYWORD params".
  size_t start = m_sLastReply.find('\n');
  while (start != std::string::npos) {
    ++start;
    size_t end = m_sLastReply.find('\n', start);
    std::string line = m_sLastReply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Skips the three digits and the separator: "250-AUTH LOGIN PLAIN" leaves "AUTH LOGIN PLAIN".
    // Keywords are compared in upper case because SMTP treats them without regard to case.
    std::string words = line.size() > 4 ? line.substr(4) : std::string();
    for (char& c : words) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (words == "STARTTLS") m_bOffersStartTls = true;
    if (words.rfind("AUTH", 0) == 0 && words.size() > 4 && (words[4] == ' ' || words[4] == '=')) {
      // The blanks on both sides make whole-word matching possible: " LOGIN PLAIN " contains "
      // PLAIN ", while a mechanism such as "XPLAIN" does not match. Both "AUTH " and "AUTH=" are
      // accepted as the start of the list.
      std::string mechanisms = " " + words.substr(5) + " ";
      if (mechanisms.find(" PLAIN ") != std::string::npos) m_bOffersAuthPlain = true;
    }
    start = end;
  }
}

// Needs an open socket and a host without brackets. On failure the TLS objects stay allocated and
// IsEncrypted may already be true, so the caller has to call Disconnect, as Connect does in both
// places.
bool CSmtpConnection::StartTls(const std::string& host) {
  CNoSigPipe noSigPipe;
  auto fail = [this](const std::string& reason) {
    Log("The encrypted connection (TLS) to the SMTP server failed: " + reason);
    return false;
  };
  m_pSslContext = SSL_CTX_new(TLS_client_method());
  if (!m_pSslContext) return fail(SslReason("no TLS context"));
  SSL_CTX_set_min_proto_version(m_pSslContext, TLS1_2_VERSION);
  SSL_CTX_set_verify(m_pSslContext, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(m_pSslContext) != 1)
    return fail("the system's trusted certificates cannot be read (" + SslReason("unknown reason") + ").");
  if (!m_sCaFile.empty() && SSL_CTX_load_verify_locations(m_pSslContext, m_sCaFile.c_str(), nullptr) != 1)
    return fail("the certificate file '" + m_sCaFile + "' cannot be read (" + SslReason("unknown reason") +
                ").");
  m_pSsl = SSL_new(m_pSslContext);
  if (!m_pSsl || SSL_set_fd(m_pSsl, m_hSocket) != 1) return fail(SslReason("no TLS session"));
  // The certificate must name the server as the user wrote it: a host name or an IP address.
  bool named;
  if (IsIpAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), host.c_str()) == 1;
  } else {
    // The first call tells the server which host is wanted, so it can pick the matching
    // certificate; the second makes OpenSSL check that name during verification. Both are needed.
    named = SSL_set_tlsext_host_name(m_pSsl, host.c_str()) == 1 && SSL_set1_host(m_pSsl, host.c_str()) == 1;
  }
  if (!named) return fail("the server name '" + host + "' cannot be checked.");
  const int64_t deadline = NowMs() + m_nReplyTimeoutMs;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry there could turn a
    // harmless "want read" into a failure.
    ERR_clear_error();
    int r = SSL_connect(m_pSsl);
    if (r == 1) break;
    int error = SSL_get_error(m_pSsl, r);
    if (error == SSL_ERROR_WANT_READ && WaitFor(m_hSocket, POLLIN, deadline)) continue;
    if (error == SSL_ERROR_WANT_WRITE && WaitFor(m_hSocket, POLLOUT, deadline)) continue;
    // The verification result is looked at first because it explains a failed handshake better
    // than the general error does.
    long verify = SSL_get_verify_result(m_pSsl);
    if (verify != X509_V_OK) {
      std::string why = X509_verify_cert_error_string(verify);
      if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return fail("the server's certificate is not made out to '" + host + "' (" + why + ").");
      return fail("the server's certificate is not trusted (" + why + ").");
    }
    // Reaching this point with a "want" error means that WaitFor gave up, not that the handshake
    // was rejected.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
      return fail("no answer from the server.");
    return fail("the handshake did not succeed (" + SslReason("the server closed the connection") + ").");
  }
  Log(std::string("Encrypted connection (") + SSL_get_version(m_pSsl) +
      ") to the SMTP server, certificate verified.");
  return true;
}

// A failed or skipped login does not close the connection. Connect and SendMessage both ignore the
// result and go on, leaving it to the server to refuse the mail.
int CSmtpConnection::Authenticate() {
  if (m_sUserName.empty()) return 0;
  if (!IsEncrypted() && !m_bAllowPlainAuth) {
    Log("Authentication skipped: the connection is not encrypted and sending the password without "
        "encryption is not allowed. The message goes out without authentication.");
    return kAuthSkipped;
  }
  int code = m_bOffersAuthPlain ? AuthPlain() : AuthLogin();
  if (code == 235) return 0;
  Log("Authentication failed (reply " + std::to_string(code) +
      "): the server did not accept the user name and password. The message goes out without "
      "authentication.");
  return code;
}

int CSmtpConnection::AuthPlain() {
  // RFC 4616: authorization identity (empty), user name and password, NUL-separated, in one
  // base64 initial response.
  std::string credentials;
  // Reserving the full length, user name plus password plus two NULs, keeps the appends from
  // reallocating and leaving an unwiped copy behind. A 4-byte name and a 6-byte password need 12
  // bytes.
  credentials.reserve(m_sUserName.size() + m_sPassword.size() + 2);
  credentials += '\0';
  credentials += m_sUserName;
  credentials += '\0';
  credentials += m_sPassword;
  std::string response = mime::EncodeBase64(credentials);
  Wipe(credentials);
  std::string command = "AUTH PLAIN " + response + "\r\n";
  int code = SendCommand(command);
  Wipe(command);
  if (code == 334) {
    // A server that wants the response after an empty challenge.
    response += "\r\n";
    code = SendCommand(response);
  }
  Wipe(response);
  if (code != 235) OnWarning(code, m_sLastReply);
  return code;
}

int CSmtpConnection::AuthLogin() {
  int code = SendCommand("AUTH LOGIN\r\n");
  // The first challenge asks for the user name and the second for the password, however the
  // server words them ("Username:", "User Name", ...).
  for (int step = 0; code == 334 && step < 2; ++step) {
    std::string answer = mime::EncodeBase64(step == 0 ? m_sUserName : m_sPassword) + "\r\n";
    code = SendCommand(answer);
    Wipe(answer);
  }
  if (code == 334) code = SendCommand("*\r\n");  // a third challenge: cancel the exchange
  if (code != 235) OnWarning(code, m_sLastReply);
  return code;
}

// Relies on the socket being non-blocking: the read fails as soon as nothing is waiting, which
// ends the loop. The error this leaves in OpenSSL's queue is cleared.
void CSmtpConnection::DiscardPending() {
  char buffer[1024];
  if (m_pSsl) {
    while (SSL_read(m_pSsl, buffer, sizeof buffer) > 0) {
    }
    ERR_clear_error();
    return;
  }
  while (recv(m_hSocket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// The time-out limits the wait between two pieces of progress and not the whole transfer, so a
// large message may take longer than m_nReplyTimeoutMs. 2500 bytes go out as pieces of 1024, 1024
// and 452.
bool CSmtpConnection::SendAll(const char* data, size_t size) {
  int64_t deadline = NowMs() + m_nReplyTimeoutMs;
  while (size > 0) {
    size_t piece = std::min(size, kPieceSize);
    if (m_pSsl) {
      ERR_clear_error();
      int sent = SSL_write(m_pSsl, data, static_cast<int>(piece));
      if (sent > 0) {
        data += sent;
        size -= static_cast<size_t>(sent);
        deadline = NowMs() + m_nReplyTimeoutMs;
        continue;
      }
      int error = SSL_get_error(m_pSsl, sent);
      // OpenSSL wants an interrupted write repeated with the same data. data and size are
      // unchanged here, so the next round offers the same piece. A write may also have to wait for
      // incoming TLS records, hence the second case.
      if (error == SSL_ERROR_WANT_WRITE && WaitFor(m_hSocket, POLLOUT, deadline)) continue;
      if (error == SSL_ERROR_WANT_READ && WaitFor(m_hSocket, POLLIN, deadline)) continue;
      return false;
    }
    // MSG_MORE lets the kernel join the pieces of one command into full segments.
    ssize_t sent = send(m_hSocket, data, piece, MSG_NOSIGNAL | (size > piece ? MSG_MORE : 0));
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      deadline = NowMs() + m_nReplyTimeoutMs;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{m_hSocket, POLLOUT, 0};
      int r = poll(&p, 1, RemainingMs(deadline));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
      continue;
    }
    return false;
  }
  return true;
}

ssize_t CSmtpConnection::ReadSome(char* buffer, size_t size, int64_t deadline) {
  for (;;) {
    if (m_pSsl) {
      ERR_clear_error();
      // Reading comes before waiting because OpenSSL may already hold decrypted bytes from an
      // earlier record, which poll() on the socket would not show.
      int got = SSL_read(m_pSsl, buffer, static_cast<int>(size));
      if (got > 0) return got;
      int error = SSL_get_error(m_pSsl, got);
      if (error == SSL_ERROR_WANT_READ && WaitFor(m_hSocket, POLLIN, deadline)) continue;
      if (error == SSL_ERROR_WANT_WRITE && WaitFor(m_hSocket, POLLOUT, deadline)) continue;
      return 0;
    }
    if (!WaitFor(m_hSocket, POLLIN, deadline)) return 0;
    ssize_t got = recv(m_hSocket, buffer, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return got > 0 ? got : 0;
  }
}

// One command and its reply at a time. m_sLastReply is cleared at the start, so after a failure it
// holds either nothing or the part of the reply that did arrive, even though the result is -1.
int CSmtpConnection::SendCommand(const std::string* text) {
  std::optional<CNoSigPipe> noSigPipe;
  // Only the TLS path needs this; the plain path passes MSG_NOSIGNAL to send().
  if (m_pSsl) noSigPipe.emplace();
  m_sLastReply.clear();
  m_bBytesAfterReply = false;
  if (m_hSocket < 0) return -1;
  if (text) {
    // Throws away a late reply to an earlier command that timed out; otherwise it would be taken
    // for the answer to this one and every later reply would be off by one.
    DiscardPending();
    if (!SendAll(text->data(), text->size())) return -1;
  }
  m_Reply.Reset();
  // A single deadline covers the whole reply, and it starts only once the text has been sent. A
  // server that trickles bytes does not extend it.
  int64_t deadline = NowMs() + m_nReplyTimeoutMs;
  char buffer[CSmtpReplyReader::kBufferSize];
  while (!m_Reply.Complete()) {
    ssize_t got = ReadSome(buffer, sizeof buffer, deadline);
    if (got <= 0) break;
    size_t used = m_Reply.Feed(buffer, static_cast<size_t>(got));
    // Feed reports how many bytes it took. If a read brings 25 bytes and the reply takes 20, the
    // other 5 are dropped and only their presence is recorded, for the STARTTLS check in Connect.
    if (used < static_cast<size_t>(got)) m_bBytesAfterReply = true;
  }
  if (!m_Reply.Started()) return -1;
  m_sLastReply = m_Reply.Text();
  return m_Reply.Complete() ? m_Reply.Code() : -1;
}

// Runs MAIL FROM, RCPT TO for each recipient, and DATA. One accepted recipient is enough for the
// message to go out, so a result of 0 does not mean that every address was taken.
int CSmtpConnection::SendMessage(CSmtpMessage& message) {
  const std::string& sender = message.m_From.m_sAddress;
  bool anyRecipient = !message.m_To.m_sAddress.empty();
  for (const auto& r : message.m_AdditionalRecipients) anyRecipient |= !r.m_sAddress.empty();
  for (const auto& r : message.m_FurtherRecipients) anyRecipient |= !r.m_sAddress.empty();
  if (sender.empty() || !anyRecipient) return -1;
  if (!IsSafeAddress(sender)) {
    Log("Sender address refused: an address cannot hold blanks, line breaks, '<' or '>'.");
    return -1;
  }
  if (m_hSocket < 0) return -1;

  const std::string mailFrom = "MAIL FROM: <" + sender + ">\r\n";
  int code = SendCommand(mailFrom);
  if (code == 530) {
    // Authentication required: authenticate once and ask again.
    Authenticate();
    code = SendCommand(mailFrom);
  }
  if (code != 250) {
    OnError(code, m_sLastReply);
    return code;
  }
  // From here on a failure leaves a transaction open on the server: RSET closes it so that the
  // next message on this connection starts clean.
  auto abandon = [this](int failed) {
    // RSET replaces m_sLastReply, so callers report the original failure through OnError before
    // they come here.
    if (m_bConnected && m_hSocket >= 0) SendCommand("RSET\r\n");
    return failed;
  };

  int accepted = 0, asked = 0;
  int last = -1;
  // Returns false only when no complete reply came, which stops the remaining recipients. Empty
  // and refused addresses are passed over and do not count as asked. Replies of 250, 550 and 251
  // give asked 3 and accepted 2.
  auto recipient = [&](const std::string& address) -> bool {
    if (address.empty()) return true;
    if (!IsSafeAddress(address)) {
      Log("Recipient address refused: an address cannot hold blanks, line breaks, '<' or '>'.");
      return true;
    }
    ++asked;
    last = SendCommand("RCPT TO: <" + address + ">\r\n");
    if (last == 250 || last == 251) {
      ++accepted;
    } else if (last == -1) {
      OnError(last, m_sLastReply);
      return false;
    } else {
      OnWarning(last, m_sLastReply);
    }
    return true;
  };
  bool alive = recipient(message.m_To.m_sAddress);
  for (size_t i = 0; alive && i < message.m_AdditionalRecipients.size(); ++i)
    alive = recipient(message.m_AdditionalRecipients[i].m_sAddress);
  for (size_t i = 0; alive && i < message.m_FurtherRecipients.size(); ++i)
    alive = recipient(message.m_FurtherRecipients[i].m_sAddress);
  if (!alive) return -1;
  if (accepted == 0) {
    // With every address skipped locally there is no server reply to report, and last is still -1.
    if (asked) OnError(last, m_sLastReply);
    return abandon(last);
  }

  code = SendCommand("DATA\r\n");
  if (code != 354) {
    OnError(code, m_sLastReply);
    return abandon(code);
  }
  // Dots are doubled before the terminator is added, or the terminator's own dot would be doubled
  // too. "Hi" and "Hi\r\n" both go out as "Hi\r\n.\r\n".
  std::string data = mime::DotStuff(message.BuildText());
  // The terminator's CR LF ends the last line; a text that ends its last line itself needs only
  // the dot line, so the recipient gets the text exactly as built.
  if (data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0) {
    data += ".\r\n";
  } else {
    data += "\r\n.\r\n";
  }
  code = SendCommand(data);
  if (code != 250) {
    OnError(code, m_sLastReply);
    // No RSET here: the server's answer to the final dot already ends the transaction, whether it
    // took the message or not.
    return code;
  }
  return 0;
}

// May be called at any time and more than once: without a socket it only frees what is left and
// resets the flags. QUIT has to go first, while the TLS session and the socket still work.
void CSmtpConnection::Disconnect() {
  if (m_hSocket >= 0) {
    if (m_bConnected) {
      int code = SendCommand("QUIT\r\n");
      if (code != 221) OnError(code, m_sLastReply);
    }
    // A close notice can only be sent once the handshake is complete; after a failed one the
    // socket is simply closed.
    if (m_pSsl && SSL_is_init_finished(m_pSsl)) {
      CNoSigPipe noSigPipe;
      SSL_shutdown(m_pSsl);  // the close notice, without waiting for the server's
      ERR_clear_error();
    }
    shutdown(m_hSocket, SHUT_RDWR);
    close(m_hSocket);
    m_hSocket = -1;
    Log("Closing Smtp connection");
  }
  // SSL_free does not close a descriptor given with SSL_set_fd, which is why the socket is closed
  // separately above.
  if (m_pSsl) SSL_free(m_pSsl);
  if (m_pSslContext) SSL_CTX_free(m_pSslContext);
  m_pSsl = nullptr;
  m_pSslContext = nullptr;
  m_bConnected = false;
  m_bExtended = false;
  m_bOffersStartTls = false;
  m_bOffersAuthPlain = false;
}
