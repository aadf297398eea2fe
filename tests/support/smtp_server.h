// The SMTP servers of the tests and benchmarks: the aiosmtpd sink (a real SMTP server in a Python
// process, tests/support/smtp_sink.py) and a scripted loopback server that gives the replies a
// friendly server never gives; for the benchmarks, a loopback server that takes every message.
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
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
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

// The aiosmtpd server, started in its own process on a free loopback port.
class CSinkServer {
 public:
  ~CSinkServer() { Stop(); }

  bool Start(const std::string& user = "", const std::string& password = "", const std::string& refuse = "",
             const std::vector<std::string>& options = {}) {
    char pattern[] = "/tmp/quillora-smtp-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    m_sFolder = pattern;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(QUILLORA_SOURCE_DIR) + "/tests/support/smtp_sink.py",
                                     m_sFolder};
    if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
    if (!refuse.empty()) args.insert(args.end(), {"--refuse", refuse});
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_nPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(m_sFolder + "/port");
      if (in >> m_nPort) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  void Stop() {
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
  }

  int Port() const { return m_nPort; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }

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
  pid_t m_nPid = -1;
  int m_nPort = 0;
  std::string m_sFolder;
};

// One step of a scripted server: wait for a client line starting with m_sExpect (nothing to wait
// for when empty; "DATA-END" reads the message up to its terminator), then send the chunks with a
// pause between them. m_bClose closes the connection after the chunks; m_bSilent sends nothing.
struct CStep {
  std::string m_sExpect;
  std::vector<std::string> m_Chunks;
  bool m_bClose = false;
};

// A loopback server that plays one script for one connection and records every client line.
class CScriptedServer {
 public:
  explicit CScriptedServer(std::vector<CStep> script) : m_Script(std::move(script)) {
    m_hListen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_hListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_hListen, 1);
    socklen_t len = sizeof a;
    getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &len);
    m_nPort = ntohs(a.sin_port);
    m_Thread = std::thread([this] { Run(); });
  }
  ~CScriptedServer() {
    m_bStop = true;
    if (m_Thread.joinable()) m_Thread.join();
    close(m_hListen);
  }

  int Port() const { return m_nPort; }
  // Every line the client sent (without CR LF); a message's data counts as one entry.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
  }
  // Lines that did not start as the script expected.
  std::vector<std::string> Mismatches() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Mismatches;
  }
  void WaitDone() {
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  // Reads up to and including terminator; false on close, error or stop.
  bool ReadUntil(int s, const std::string& terminator, std::string& out) {
    out.clear();
    while (true) {
      size_t hit = m_sPending.find(terminator);
      if (hit != std::string::npos) {
        out = m_sPending.substr(0, hit);
        m_sPending.erase(0, hit + terminator.size());
        return true;
      }
      pollfd p{s, POLLIN, 0};
      int r = poll(&p, 1, 50);
      if (m_bStop) return false;
      if (r <= 0) continue;
      char buf[65536];
      ssize_t n = recv(s, buf, sizeof buf, 0);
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
  void Run() {
    int s = -1;
    while (!m_bStop && s < 0) {
      pollfd p{m_hListen, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) s = accept(m_hListen, nullptr, nullptr);
    }
    if (s < 0) return;
    bool open = true;
    for (const CStep& step : m_Script) {
      if (!step.m_sExpect.empty()) {
        std::string line;
        if (!ReadUntil(s, step.m_sExpect == "DATA-END" ? "\r\n.\r\n" : "\r\n", line)) {
          open = false;
          break;
        }
        Record(step.m_sExpect == "DATA-END" ? "<data>" + line : line, step.m_sExpect == "DATA-END" ? "" : step.m_sExpect);
      }
      for (size_t i = 0; i < step.m_Chunks.size(); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send(s, step.m_Chunks[i].data(), step.m_Chunks[i].size(), MSG_NOSIGNAL);
      }
      if (step.m_bClose) {
        open = false;
        break;
      }
    }
    // After the script: record what else comes, answer QUIT and refuse the rest.
    std::string line;
    while (open && ReadUntil(s, "\r\n", line)) {
      Record(line, "");
      std::string reply = line.rfind("QUIT", 0) == 0 ? "221 Bye\r\n" : "502 Not in the script\r\n";
      send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (line.rfind("QUIT", 0) == 0) break;
    }
    close(s);
  }

  std::vector<CStep> m_Script;
  int m_hListen = -1;
  int m_nPort = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_Thread;
  std::mutex m_Mutex;
  std::vector<std::string> m_Lines, m_Mismatches;
  std::string m_sPending;
};

// A minimal SMTP server on loopback that takes every message and throws it away.
class CDiscardServer {
 public:
  CDiscardServer() {
    m_hListen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_hListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_hListen, 4);
    socklen_t len = sizeof a;
    getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &len);
    m_nPort = ntohs(a.sin_port);
    m_Thread = std::thread([this] { Serve(); });
  }
  ~CDiscardServer() {
    shutdown(m_hListen, SHUT_RDWR);
    close(m_hListen);
    m_Thread.join();
  }
  int Port() const { return m_nPort; }

 private:
  static void Reply(int s, const char* text) { send(s, text, strlen(text), MSG_NOSIGNAL); }
  void Serve() {
    while (true) {
      int s = accept(m_hListen, nullptr, nullptr);
      if (s < 0) return;
      Reply(s, "220 bench ready\r\n");
      std::string pending;
      bool inData = false;
      std::vector<char> buf(1 << 16);
      while (true) {
        ssize_t n = recv(s, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        pending.append(buf.data(), static_cast<size_t>(n));
        bool quit = false;
        while (true) {
          if (inData) {
            size_t end = pending.find("\r\n.\r\n", pending.size() > (size_t(n) + 4) ? pending.size() - n - 4 : 0);
            if (end == std::string::npos) {
              if (pending.size() > 8) pending.erase(0, pending.size() - 8);
              break;
            }
            pending.erase(0, end + 5);
            inData = false;
            Reply(s, "250 queued\r\n");
            continue;
          }
          size_t eol = pending.find("\r\n");
          if (eol == std::string::npos) break;
          std::string line = pending.substr(0, eol);
          pending.erase(0, eol + 2);
          if (line.rfind("EHLO", 0) == 0) {
            Reply(s, "250-bench\r\n250 8BITMIME\r\n");
          } else if (line.rfind("DATA", 0) == 0) {
            Reply(s, "354 go\r\n");
            inData = true;
            // The data starts right after this line; its terminator may follow a CR LF already read.
            pending.insert(0, "\r\n");
          } else if (line.rfind("QUIT", 0) == 0) {
            Reply(s, "221 bye\r\n");
            quit = true;
            break;
          } else {
            Reply(s, "250 ok\r\n");
          }
        }
        if (quit) break;
      }
      close(s);
    }
  }
  int m_hListen;
  int m_nPort = 0;
  std::thread m_Thread;
};

}  // namespace mailtest
