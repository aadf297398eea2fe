#include "mail/smtp_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int RemainingMs(int64_t deadline) {
  int64_t left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Opens a non-blocking TCP connection to one address, waiting at most timeoutMs.
int ConnectTo(const sockaddr* address, socklen_t length, int timeoutMs) {
  int s = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (s < 0) return -1;
  if (connect(s, address, length) == 0) return s;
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

}  // namespace

CSmtpConnection::CSmtpConnection(ILogSink* log) : m_pLog(log), m_nPort(DefaultPort()) {}

CSmtpConnection::~CSmtpConnection() {
  Disconnect();
  Wipe(m_sPassword);
}

void CSmtpConnection::SetPassword(const std::string& password) {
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

void CSmtpConnection::Log(const std::string& line) {
  ::Log(m_pLog, line);
}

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
  if (code == -1) m_bConnected = false;
  return 0;
}

std::string CSmtpConnection::GreetingName() const {
  // The configured name goes into the EHLO line as it stands, so it must be one plain word.
  bool usable = !m_sHelloName.empty() && m_sHelloName.size() < 64;
  for (unsigned char c : m_sHelloName)
    if (c <= 32 || c >= 127) usable = false;
  if (usable) return m_sHelloName;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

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
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return false;
    // The first address that takes the connection (a name may resolve to IPv6 and IPv4).
    for (addrinfo* a = list; a && m_hSocket < 0; a = a->ai_next)
      m_hSocket = ConnectTo(a->ai_addr, a->ai_addrlen, m_nReplyTimeoutMs);
    freeaddrinfo(list);
  }
  if (m_hSocket < 0) return false;

  int code = SendCommand(nullptr);
  if (code != 220) {
    OnError(code, m_sLastReply);
    Disconnect();
    return false;
  }
  std::string name = GreetingName();
  m_bExtended = false;
  if (m_bUseEhlo) {
    code = SendCommand("EHLO " + name + "\r\n");
    if (code == 250) m_bExtended = true;
  }
  if (!m_bExtended) code = SendCommand("HELO " + name + "\r\n");
  if (code != 250) {
    OnError(code, m_sLastReply);
    Disconnect();
    return false;
  }
  m_bConnected = true;
  if (m_bExtended) Authenticate();
  return true;
}

int CSmtpConnection::Authenticate() {
  if (m_sUserName.empty()) return 0;
  int code = SendCommand("AUTH LOGIN\r\n");
  if (code != 334) {
    OnWarning(code, m_sLastReply);
    return code;
  }
  bool warned = false;
  // A server that keeps prompting is not followed for ever.
  for (int round = 0; code == 334 && round < 4; ++round) {
    std::string prompt = m_sLastReply.size() > 4 ? m_sLastReply.substr(4) : std::string();
    prompt = prompt.substr(0, prompt.find_first_of("\r\n"));
    std::string decoded;
    if (!mime::DecodeBase64(prompt, decoded)) decoded.clear();
    std::string answer;
    if (strcasecmp(decoded.c_str(), "Username:") == 0) {
      answer = mime::EncodeBase64(m_sUserName) + "\r\n";
    } else if (strcasecmp(decoded.c_str(), "Password:") == 0) {
      answer = mime::EncodeBase64(m_sPassword) + "\r\n";
    } else {
      // An unknown prompt: cancel the exchange so that the next command is not taken as an answer.
      code = SendCommand("*\r\n");
      break;
    }
    code = SendCommand(answer);
    Wipe(answer);
    if (code == 535) {
      OnWarning(code, m_sLastReply);
      warned = true;
      break;
    }
  }
  if (code != 235) {
    // A refused password has been reported by the warning already.
    if (!warned) OnError(code, m_sLastReply);
    return code;
  }
  return 0;
}

void CSmtpConnection::DiscardPending() {
  char buffer[1024];
  while (recv(m_hSocket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

bool CSmtpConnection::SendAll(const char* data, size_t size) {
  int64_t deadline = NowMs() + m_nReplyTimeoutMs;
  while (size > 0) {
    size_t piece = std::min(size, kPieceSize);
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

int CSmtpConnection::SendCommand(const std::string* text) {
  m_sLastReply.clear();
  if (m_hSocket < 0) return -1;
  if (text) {
    DiscardPending();
    if (!SendAll(text->data(), text->size())) return -1;
  }
  m_Reply.Reset();
  int64_t deadline = NowMs() + m_nReplyTimeoutMs;
  char buffer[CSmtpReplyReader::kBufferSize];
  while (!m_Reply.Complete()) {
    pollfd p{m_hSocket, POLLIN, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t got = recv(m_hSocket, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    m_Reply.Feed(buffer, static_cast<size_t>(got));
  }
  if (!m_Reply.Started()) return -1;
  m_sLastReply = m_Reply.Text();
  return m_Reply.Complete() ? m_Reply.Code() : -1;
}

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
    if (m_bConnected && m_hSocket >= 0) SendCommand("RSET\r\n");
    return failed;
  };

  int accepted = 0, asked = 0;
  int last = -1;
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
    if (asked) OnError(last, m_sLastReply);
    return abandon(last);
  }

  code = SendCommand("DATA\r\n");
  if (code != 354) {
    OnError(code, m_sLastReply);
    return abandon(code);
  }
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
    return code;
  }
  return 0;
}

void CSmtpConnection::Disconnect() {
  if (m_hSocket >= 0) {
    if (m_bConnected) {
      int code = SendCommand("QUIT\r\n");
      if (code != 221) OnError(code, m_sLastReply);
    }
    shutdown(m_hSocket, SHUT_RDWR);
    close(m_hSocket);
    m_hSocket = -1;
    Log("Closing Smtp connection");
  }
  m_bConnected = false;
  m_bExtended = false;
}
