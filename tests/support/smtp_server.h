// The loopback SMTP test server of the tests and benchmarks, CTestSmtpServer. One class, set up
// in one of three ways (CSmtpServerSetup):
//   - Sink(): a real SMTP server, aiosmtpd in a Python process (tests/support/smtp_sink.py), with
//     an account, TLS and refused domains; every message is kept and read back with Python's
//     email package (Received()).
//   - Script(): plays a script of replies for one connection, the replies a friendly server never
//     gives, and records every client line (Lines(), Mismatches()).
//   - Discard(): takes every message on any number of connections and throws it away (the
//     benchmarks' server).
// The last two are the same in-process server: a script on the first connection, then either a
// refusing or a friendly responder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "progress/log_sink.h"

extern char** environ;

namespace mailtest {

// A log sink that keeps each appended line.
class CLineLog : public ILogSink {
 public:
  void AppendLine(const std::string& text) override { m_Lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override {
    if (m_Lines.empty()) {
      m_Lines.push_back(text);
    } else {
      m_Lines.back() = text;
    }
  }
  bool KeepRunning() const override { return true; }
  std::string All() const {
    std::string out;
    for (const auto& l : m_Lines) out += l + "\n";
    return out;
  }
  std::vector<std::string> m_Lines;
};

inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// What Python's email package read from one received message.
struct CReceived {
  struct Part {
    std::string m_sType, m_sEncoding, m_sCharset, m_sFileName, m_sData;
  };
  std::string m_sMailFrom, m_sLogin, m_sMechanism, m_sRaw;
  bool m_bTls = false;
  std::vector<std::string> m_Recipients;
  std::vector<std::pair<std::string, std::string>> m_Headers;
  std::vector<std::string> m_Multiparts;
  std::vector<Part> m_Parts;
  long long m_nDate = 0;
  int m_nDateOffset = 0;
  int m_nDefects = -1;

  std::vector<std::string> HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& h : m_Headers) names.push_back(h.first);
    return names;
  }
  std::string Header(const std::string& name) const {
    for (const auto& h : m_Headers)
      if (h.first == name) return h.second;
    return "<missing>";
  }
};

// One step of a script: wait for a client line starting with m_sExpect (nothing to wait for when
// empty; "DATA-END" reads the message up to its terminator), then send the chunks with a pause
// between them. m_bClose closes the connection after the chunks.
struct CStep {
  std::string m_sExpect;
  std::vector<std::string> m_Chunks;
  bool m_bClose = false;
};

struct CSmtpServerSetup {
  // The steps played on the first connection (in-process server).
  std::vector<CStep> m_Script;
  // After the script, false answers QUIT with 221 and anything else with 502 and takes no further
  // connection; true greets (when there was no script) and answers as a friendly server that
  // takes every message and throws it away, on any number of connections.
  bool m_bTakeEveryMessage = false;
  // Runs aiosmtpd in its own process instead of the in-process server, with these settings
  // (smtp_sink.py's options; an empty user means no account, an empty refuse no refused domain).
  bool m_bRealServer = false;
  std::string m_sUser, m_sPassword, m_sRefuseDomain;
  std::vector<std::string> m_SinkOptions;
  std::string m_sSinkScript;  // empty: tests/support/smtp_sink.py of the source tree

  static CSmtpServerSetup Sink(const std::string& user = "", const std::string& password = "",
                               const std::string& refuse = "", const std::vector<std::string>& options = {}) {
    CSmtpServerSetup s;
    s.m_bRealServer = true;
    s.m_sUser = user;
    s.m_sPassword = password;
    s.m_sRefuseDomain = refuse;
    s.m_SinkOptions = options;
    return s;
  }
  static CSmtpServerSetup Script(std::vector<CStep> script) {
    CSmtpServerSetup s;
    s.m_Script = std::move(script);
    return s;
  }
  static CSmtpServerSetup Discard() {
    CSmtpServerSetup s;
    s.m_bTakeEveryMessage = true;
    return s;
  }
};

class CTestSmtpServer {
 public:
  CTestSmtpServer() = default;
  CTestSmtpServer(const CTestSmtpServer&) = delete;
  CTestSmtpServer& operator=(const CTestSmtpServer&) = delete;
  ~CTestSmtpServer() { Stop(); }

  // Starts listening on a free loopback port; false when the server could not be started.
  bool Start(CSmtpServerSetup setup) {
    Stop();
    m_Setup = std::move(setup);
    return m_Setup.m_bRealServer ? StartSink() : StartInProcess();
  }

  void Stop() {
    m_bStop = true;
    if (m_Thread.joinable()) m_Thread.join();
    if (m_hListen >= 0) close(m_hListen);
    m_hListen = -1;
    if (m_nPid > 0) {
      kill(m_nPid, SIGTERM);
      int status = 0;
      waitpid(m_nPid, &status, 0);
      m_nPid = -1;
    }
    if (!m_sFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_sFolder, ec);
      m_sFolder.clear();
    }
    m_bStop = false;
  }

  int Port() const { return m_nPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

  // ---- the in-process server ----

  // Waits until a one-connection server (no m_bTakeEveryMessage) has finished its conversation.
  void WaitDone() {
    if (m_Thread.joinable()) m_Thread.join();
  }
  // Every line the client sent (without CR LF); a scripted message's data counts as one entry.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
  }
  // Lines that did not start as the script expected.
  std::vector<std::string> Mismatches() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Mismatches;
  }

  // ---- the real server (Sink()) ----

  // Waits for message n (counted from 1) and reads it.
  bool Received(int n, CReceived& out, int timeoutMs = 10000) const {
    std::string base = m_sFolder + "/" + std::to_string(n);
    for (int waited = 0; !std::filesystem::exists(base + ".txt"); waited += 20) {
      if (waited > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out = CReceived();
    std::ifstream raw(base + ".eml", std::ios::binary);
    std::stringstream rawText;
    rawText << raw.rdbuf();
    out.m_sRaw = rawText.str();
    std::ifstream in(base + ".txt");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream fields(line);
      std::string field;
      while (std::getline(fields, field, '\t')) f.push_back(field);
      if (!line.empty() && line.back() == '\t') f.push_back("");
      if (f.empty()) continue;
      if (f[0] == "mail_from") out.m_sMailFrom = Unescape(f[1]);
      if (f[0] == "rcpt") out.m_Recipients.push_back(Unescape(f[1]));
      if (f[0] == "login") out.m_sLogin = Unescape(f[1]);
      if (f[0] == "mechanism") out.m_sMechanism = f[1];
      if (f[0] == "tls") out.m_bTls = f[1] == "1";
      if (f[0] == "header") out.m_Headers.emplace_back(Unescape(f[1]), f.size() > 2 ? Unescape(f[2]) : "");
      if (f[0] == "date") {
        out.m_nDate = std::stoll(f[1]);
        out.m_nDateOffset = std::stoi(f[2]);
      }
      if (f[0] == "multipart") out.m_Multiparts.push_back(f[1]);
      if (f[0] == "part" && f.size() >= 6)
        out.m_Parts.push_back({f[1], Unescape(f[2]), f[3], Unescape(f[4]), FromHex(f[5])});
      if (f[0] == "defects") out.m_nDefects = std::stoi(f[1]);
    }
    return true;
  }

  int MessageCount() const {
    int n = 0;
    while (std::filesystem::exists(m_sFolder + "/" + std::to_string(n + 1) + ".txt")) ++n;
    return n;
  }

 private:
  bool StartSink() {
    char pattern[] = "/tmp/quillora-smtp-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    m_sFolder = pattern;
    std::string script = m_Setup.m_sSinkScript;
#ifdef QUILLORA_SOURCE_DIR
    if (script.empty()) script = std::string(QUILLORA_SOURCE_DIR) + "/tests/support/smtp_sink.py";
#endif
    std::vector<std::string> args = {"/usr/bin/python3", script, m_sFolder};
    if (!m_Setup.m_sUser.empty())
      args.insert(args.end(), {"--user", m_Setup.m_sUser, "--password", m_Setup.m_sPassword});
    if (!m_Setup.m_sRefuseDomain.empty()) args.insert(args.end(), {"--refuse", m_Setup.m_sRefuseDomain});
    args.insert(args.end(), m_Setup.m_SinkOptions.begin(), m_Setup.m_SinkOptions.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_nPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      m_nPid = -1;
      return false;
    }
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(m_sFolder + "/port");
      if (in >> m_nPort) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  bool StartInProcess() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Lines.clear();
      m_Mismatches.clear();
    }
    m_hListen = socket(AF_INET, SOCK_STREAM, 0);
    if (m_hListen < 0) return false;
    int one = 1;
    setsockopt(m_hListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_hListen, 4) != 0 ||
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    m_nPort = ntohs(a.sin_port);
    m_Thread = std::thread([this] { Serve(); });
    return true;
  }

  void Serve() {
    bool first = true;
    while (!m_bStop) {
      pollfd p{m_hListen, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int s = accept(m_hListen, nullptr, nullptr);
      if (s < 0) continue;
      m_sPending.clear();
      Converse(s, first ? m_Setup.m_Script : std::vector<CStep>());
      close(s);
      first = false;
      if (!m_Setup.m_bTakeEveryMessage) return;
    }
  }

  static void Send(int s, const std::string& text) { send(s, text.data(), text.size(), MSG_NOSIGNAL); }

  // Reads up to and including terminator into out (without it); false on close, error or stop.
  // With keep false only the tail that may hold the terminator stays in memory (message data).
  bool ReadUntil(int s, const std::string& terminator, std::string& out, bool keep = true) {
    out.clear();
    size_t from = 0;
    while (true) {
      const size_t hit = m_sPending.find(terminator, from);
      if (hit != std::string::npos) {
        if (keep) out = m_sPending.substr(0, hit);
        m_sPending.erase(0, hit + terminator.size());
        return true;
      }
      if (!keep && m_sPending.size() >= terminator.size())
        m_sPending.erase(0, m_sPending.size() - terminator.size() + 1);
      from = m_sPending.size() >= terminator.size() ? m_sPending.size() - terminator.size() + 1 : 0;
      pollfd p{s, POLLIN, 0};
      const int r = poll(&p, 1, 50);
      if (m_bStop) return false;
      if (r <= 0) continue;
      char buf[65536];
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) return false;
      m_sPending.append(buf, static_cast<size_t>(n));
    }
  }

  void Record(const std::string& line, const std::string& expect) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.push_back(line);
    if (!expect.empty() && line.compare(0, expect.size(), expect) != 0)
      m_Mismatches.push_back("expected '" + expect + "', got '" + line.substr(0, 80) + "'");
  }

  // One connection: the script, then the refusing or the friendly responder.
  void Converse(int s, const std::vector<CStep>& script) {
    for (const CStep& step : script) {
      if (!step.m_sExpect.empty()) {
        const bool data = step.m_sExpect == "DATA-END";
        std::string line;
        if (!ReadUntil(s, data ? "\r\n.\r\n" : "\r\n", line)) return;
        Record(data ? "<data>" + line : line, data ? "" : step.m_sExpect);
      }
      for (size_t i = 0; i < step.m_Chunks.size(); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send(s, step.m_Chunks[i]);
      }
      if (step.m_bClose) return;
    }
    if (m_Setup.m_bTakeEveryMessage && script.empty()) Send(s, "220 loopback ready\r\n");
    std::string line;
    while (ReadUntil(s, "\r\n", line)) {
      Record(line, "");
      const bool quit = line.rfind("QUIT", 0) == 0;
      if (quit) {
        Send(s, "221 Bye\r\n");
        return;
      }
      if (!m_Setup.m_bTakeEveryMessage) {
        Send(s, "502 Not in the script\r\n");
      } else if (line.rfind("EHLO", 0) == 0) {
        Send(s, "250-loopback\r\n250 8BITMIME\r\n");
      } else if (line.rfind("DATA", 0) == 0) {
        Send(s, "354 go\r\n");
        // The data starts right after this line; its terminator may follow the CR LF just read.
        m_sPending.insert(0, "\r\n");
        std::string ignored;
        if (!ReadUntil(s, "\r\n.\r\n", ignored, false)) return;
        Send(s, "250 queued\r\n");
      } else {
        Send(s, "250 ok\r\n");
      }
    }
  }

  CSmtpServerSetup m_Setup;
  int m_nPort = 0;
  // The in-process server.
  int m_hListen = -1;
  std::atomic<bool> m_bStop{false};
  std::thread m_Thread;
  std::mutex m_Mutex;
  std::vector<std::string> m_Lines, m_Mismatches;
  std::string m_sPending;
  // The real server.
  pid_t m_nPid = -1;
  std::string m_sFolder;
};

}  // namespace mailtest
