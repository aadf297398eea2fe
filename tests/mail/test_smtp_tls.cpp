// The client against aiosmtpd with TLS: STARTTLS with a certificate made for the test run by an
// authority made for it, checked against that authority and the server's name; and the servers
// whose certificate or handshake must stop the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mail/email_settings.h"
#include "mail/smtp_connection.h"
#include "tests/support/smtp_server.h"

using mailtest::CLineLog;
using mailtest::CReceived;
using mailtest::CSmtpServerSetup;
using mailtest::CTestSmtpServer;

namespace {

// A test authority, and two server certificates it issued: one for localhost and 127.0.0.1, one
// for another name only.
class CTestCertificates {
 public:
  // Builds everything in a fresh temporary folder. If that or openssl fails, m_bOk stays false and
  // the fixture skips its tests.
  CTestCertificates() {
    char pattern[] = "/tmp/quillora-tls-XXXXXX";
    if (!mkdtemp(pattern)) return;
    m_sFolder = pattern;
    const std::string d = m_sFolder + "/";
    // The address needs an IP entry of its own, because a DNS entry does not cover a connection
    // made to 127.0.0.1. The unnamed stream is destroyed at the end of the statement, so the file
    // is complete before openssl reads it.
    std::ofstream(d + "good.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                     "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    std::ofstream(d + "other.ext") << "subjectAltName=DNS:mail.elsewhere.test\n"
                                      "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The authority comes first because its key signs both server certificates. With set -e the
    // script stops at the first failing command, so exit code 0 means that all files were made.
    std::string script =
        "set -e; cd '" + m_sFolder +
        "'; "
        "openssl req -x509" +
        ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test Mail Authority' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null; "
        "for n in good other; do "
        "openssl req" +
        ec +
        " -keyout $n.key -out $n.csr -subj /CN=$n 2>/dev/null; "
        "openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $n.ext "
        "-out $n.pem 2>/dev/null; done";
    m_bOk = std::system(script.c_str()) == 0;
  }
  ~CTestCertificates() {
    // The overload with an error code keeps remove_all from throwing inside a destructor. The
    // check for an empty name covers the case where no folder was created.
    std::error_code ec;
    if (!m_sFolder.empty()) std::filesystem::remove_all(m_sFolder, ec);
  }
  bool Ok() const { return m_bOk; }
  std::string File(const std::string& name) const { return m_sFolder + "/" + name; }

 private:
  std::string m_sFolder;
  bool m_bOk = false;
};

// A function-local static is built on first use and destroyed at program end, so the tests share
// one set of keys and the folder outlives each of them.
const CTestCertificates& Certificates() {
  static CTestCertificates certificates;
  return certificates;
}

// sent stays at -2 when the connection failed and no message was tried.
struct CResult {
  bool connected = false;
  bool encrypted = false;
  int sent = -2;
  CLineLog log;
};

class SmtpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test starts a server without
    // certificates.
    if (!Certificates().Ok()) GTEST_SKIP() << "openssl could not make the test certificates";
  }

  bool StartServer(const std::string& certificate, std::vector<std::string> options = {}) {
    // The certificate and key must directly follow --tls, so the three go in together ahead of the
    // test's own options.
    options.insert(options.begin(), {"--tls", Certificates().File(certificate + ".pem"),
                                     Certificates().File(certificate + ".key")});
    return m_Server.Start(CSmtpServerSetup::Sink("mailer", "s3cret-Pa55", "", options));
  }

  // Connects to host (the sink's port), sends one message and disconnects.
  void Send(const std::string& host, CResult& result, bool trustTestAuthority = true,
            const std::string& password = "s3cret-Pa55") {
    CSmtpConnection smtp(&result.log);
    smtp.SetReplyTimeoutMs(5000);
    smtp.SetUserName("mailer");
    smtp.SetPassword(password);
    // Without this file the client falls back on the system's authorities, which do not know the
    // one made here. SetAllowPlainAuth is not called either, so a login in these tests depends on
    // the encryption.
    if (trustTestAuthority) smtp.SetCaFile(Certificates().File("ca.pem"));
    result.connected = smtp.Connect(host, m_Server.Port());
    // Read while the connection is still open, since Disconnect below ends the encrypted session.
    result.encrypted = smtp.IsEncrypted();
    if (result.connected) {
      CSmtpMessage m;
      m.SetSender("Ann", "ann@example.com");
      m.SetRecipient("Bob", "bob@example.com");
      m.SetSubject("Over TLS");
      m.AddBody("Sealed.\r\n");
      result.sent = smtp.SendMessage(m);
    }
    smtp.Disconnect();
    for (const std::string& secret : {std::string("s3cret-Pa55"), mime::EncodeBase64("s3cret-Pa55")})
      EXPECT_EQ(result.log.All().find(secret), std::string::npos) << result.log.All();
  }

  // True when the sink has a message (waiting briefly).
  bool Delivered(CReceived& r, int timeoutMs = 10000) { return m_Server.Received(1, r, timeoutMs); }

  CTestSmtpServer m_Server;
};

TEST_F(SmtpTls, DeliversOverStartTlsWithAuthPlainForNameAndAddress) {
  // Both names lead to the same server; one matches the DNS entry of the certificate, the other
  // its IP entry.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    // Each round gets a new server, so message 1 is the one just sent and cannot be left over from
    // the round before.
    m_Server.Stop();
    ASSERT_TRUE(StartServer("good", {"--auth-plain"}));
    CResult result;
    Send(host, result);
    EXPECT_TRUE(result.connected) << result.log.All();
    EXPECT_TRUE(result.encrypted);
    EXPECT_EQ(result.sent, 0);
    EXPECT_NE(result.log.All().find("Encrypted connection (TLS"), std::string::npos) << result.log.All();
    CReceived r;
    ASSERT_TRUE(Delivered(r));
    EXPECT_TRUE(r.m_bTls);
    EXPECT_EQ(r.m_sLogin, "mailer");
    EXPECT_EQ(r.m_sMechanism, "PLAIN");
    EXPECT_EQ(r.m_Parts[0].m_sData, "Sealed.\r\n");
  }
}

TEST_F(SmtpTls, LoginWithTheServersOwnWordingAndAFailedLoginInPlainWords) {
  // aiosmtpd asks "User Name" and offers LOGIN only here.
  ASSERT_TRUE(StartServer("good", {"--server-wording"}));
  CResult result;
  Send("127.0.0.1", result);
  EXPECT_EQ(result.sent, 0) << result.log.All();
  CReceived r;
  ASSERT_TRUE(Delivered(r));
  EXPECT_EQ(r.m_sLogin, "mailer");
  EXPECT_EQ(r.m_sMechanism, "LOGIN");

  // The restart resets the message count too, so the Delivered call below fetches the mail sent
  // after the failed login and overwrites r.
  m_Server.Stop();
  ASSERT_TRUE(StartServer("good", {"--auth-plain"}));
  CResult refused;
  Send("127.0.0.1", refused, true, "not the password");
  EXPECT_EQ(refused.sent, 0);  // this server takes mail without authentication
  EXPECT_NE(
      refused.log.All().find("Authentication failed (reply 535): the server did not accept the user name"),
      std::string::npos)
      << refused.log.All();
  ASSERT_TRUE(Delivered(r));
  // The earlier round had put "mailer" here, so the empty name shows that this message came in
  // without a login.
  EXPECT_EQ(r.m_sLogin, "");
}

TEST_F(SmtpTls, RefusesWrongNameUntrustedCertificateAndFailedHandshake) {
  // Each case spoils one thing and leaves the rest valid: the name, the trust or the handshake.
  // The logged text is a fragment to search for; the second one stops inside the reason, whose
  // remaining words are not checked.
  struct Case {
    const char* what;
    const char* certificate;
    std::vector<std::string> options;
    bool trust;
    const char* logged;
  } cases[] = {
      {"wrong name", "other", {}, true, "the server's certificate is not made out to '127.0.0.1'"},
      {"untrusted", "good", {}, false, "the server's certificate is not trusted (unable to get local issuer"},
      {"handshake",
       "good",
       {"--broken-tls"},
       true,
       "The encrypted connection (TLS) to the SMTP server failed"},
  };
  for (const Case& c : cases) {
    m_Server.Stop();
    ASSERT_TRUE(StartServer(c.certificate, c.options)) << c.what;
    CResult result;
    Send("127.0.0.1", result, c.trust);
    EXPECT_FALSE(result.connected) << c.what;
    EXPECT_NE(result.log.All().find(c.logged), std::string::npos) << c.what << "\n" << result.log.All();
    // Nothing went out in the clear instead.
    CReceived r;
    // The wait runs its full length when nothing arrives, hence 300 ms instead of the default ten
    // seconds.
    EXPECT_FALSE(Delivered(r, 300)) << c.what;
  }
}

TEST_F(SmtpTls, SettingsAndCommandLineTakeTheCertificateFile) {
  ASSERT_TRUE(StartServer("good", {"--auth-plain"}));
  CEmailSettings s;
  s.m_sSMTPAddress = m_Server.Address();
  s.m_sFromEmail = "ann@example.com";
  s.m_sEmailTo = "bob@example.com";
  s.m_sSMTPUserName = "mailer";
  s.m_sSMTPPassword = "s3cret-Pa55";
  CLineLog log;
  // The settings name no certificate file yet, so this attempt must fail before any mail is sent.
  // It differs from the successful one below in that file alone.
  EXPECT_FALSE(SendTestMessage(s, &log, 5000)) << "the system does not trust the test authority";
  s.m_sSMTPCaFile = Certificates().File("ca.pem");
  EXPECT_TRUE(SendTestMessage(s, &log, 5000)) << log.All();
  CReceived r;
  ASSERT_TRUE(Delivered(r));
  EXPECT_EQ(r.m_sLogin, "mailer");

  std::string cli = std::string(QUILLORA_BINARY_DIR) + "/cli/quillora-cli";
  if (access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << "quillora-cli not built";
  std::string pw = Certificates().File("pw");
  // The password file lives in the certificate folder and is removed along with it. As an unnamed
  // stream it is closed before the command runs.
  std::ofstream(pw) << "s3cret-Pa55\n";
  std::string cmd = cli + " send-test-mail --server " + m_Server.Address() +
                    " --from ann@example.com --to carl@example.com --user mailer --password-file " + pw +
                    " --ca-file " + Certificates().File("ca.pem") + " >/dev/null";
  // The output is discarded, so the exit code is the program's only answer here.
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
  CReceived second;
  // Number 1 was the message from the settings and the attempt without the file delivered none, so
  // the program's mail is number 2.
  ASSERT_TRUE(m_Server.Received(2, second));
  EXPECT_TRUE(second.m_bTls);
  EXPECT_EQ(second.m_sLogin, "mailer");
}

}  // namespace
