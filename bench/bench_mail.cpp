// A message with a 10 MiB attachment built and sent to a loopback SMTP server, against the
// reference: the same file base64-encoded by OpenSSL and written over the same exchange raw.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/smtp_connection.h"
#include "tests/support/smtp_server.h"

namespace {

using mailtest::CSmtpServerSetup;
using mailtest::CTestSmtpServer;

// Owns the temporary 10 MiB attachment and the loopback server that both benchmarks use; the
// destructor deletes the file.
struct CFixture {
  CFixture() {
    char name[] = "/tmp/quillora-bench-mail-XXXXXX";
    // mkstemp needs the X characters at the end of its template, so the .bin ending is added by
    // renaming afterwards.
    int fd = mkstemp(name);
    close(fd);
    m_sPath = std::string(name) + ".bin";
    std::rename(name, m_sPath.c_str());
    std::string data(10u << 20, '\0');
    // A xorshift generator with a fixed start gives the same bytes on each run. The start must not
    // be zero, because the shifts and XORs would then yield zero forever.
    uint32_t x = 2463534242u;
    for (char& c : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // benchmark reads it.
    std::ofstream(m_sPath, std::ios::binary) << data;
    m_Server.Start(CSmtpServerSetup::Discard());
  }
  ~CFixture() { std::remove(m_sPath.c_str()); }
  std::string m_sPath;
  CTestSmtpServer m_Server;
};

// Built on the first call, then shared, so file creation and server start happen once per process.
CFixture& Fixture() {
  static CFixture fixture;
  return fixture;
}

void BM_MailSend10MiBAttachment(benchmark::State& state) {
  CFixture& f = Fixture();
  for (auto _ : state) {
    CSmtpConnection smtp;
    smtp.SetHelloName("bench.test");
    if (!smtp.Connect("127.0.0.1", f.m_Server.Port())) state.SkipWithError("no connection");
    CSmtpMessage m;
    m.SetSender("Bench", "bench@example.com");
    m.SetRecipient("", "sink@example.com");
    m.SetSubject("Attachment");
    m.AddBody("The file is attached.\r\n");
    CSmtpAttachment a;
    a.m_sPath = f.m_sPath;
    m.AddAttachment(a);
    if (smtp.SendMessage(m) != 0) state.SkipWithError("not sent");
    smtp.Disconnect();
  }
  // Counts the bytes of the file, not the larger base64 form on the wire, so both benchmarks
  // report comparable rates.
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_MailSend10MiBAttachment)->Unit(benchmark::kMillisecond);

// The reference: read the file, encode it with OpenSSL, write it over a plain socket.
void BM_MailSend10MiBReference(benchmark::State& state) {
  CFixture& f = Fixture();
  // Waits for a reply after each command, so the exchange runs in lock step; the reply itself is
  // not examined.
  auto command = [](int s, const std::string& text) {
    send(s, text.data(), text.size(), MSG_NOSIGNAL);
    char buf[512];
    recv(s, buf, sizeof buf, 0);
  };
  for (auto _ : state) {
    std::ifstream in(f.m_sPath, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Base64 turns each started group of 3 bytes into 4 characters: 10485760 bytes make 3495254
    // groups and 13981016 characters. The extra byte takes the terminating zero that
    // EVP_EncodeBlock writes.
    std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // The returned length excludes that zero, so resizing cuts it off before the line with the
    // single dot that ends the DATA phase.
    encoded.resize(static_cast<size_t>(n));
    encoded += "\r\n.\r\n";
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(f.m_Server.Port()));
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    char greeting[512];
    recv(s, greeting, sizeof greeting, 0);
    command(s, "EHLO bench.test\r\n");
    command(s, "MAIL FROM: <bench@example.com>\r\n");
    command(s, "RCPT TO: <sink@example.com>\r\n");
    command(s, "DATA\r\n");
    // send may accept just part of the buffer, so pos advances by what was taken until all is out.
    for (size_t pos = 0; pos < encoded.size();) {
      ssize_t w = send(s, encoded.data() + pos, encoded.size() - pos, MSG_NOSIGNAL);
      if (w <= 0) break;
      pos += static_cast<size_t>(w);
    }
    char reply[512];
    recv(s, reply, sizeof reply, 0);
    command(s, "QUIT\r\n");
    close(s);
  }
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_MailSend10MiBReference)->Unit(benchmark::kMillisecond);

}  // namespace
