// The client against a real SMTP server (aiosmtpd on loopback); what arrived is read back with
// Python's email package.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "mail/email_settings.h"
#include "mail/smtp_connection.h"
#include "tests/support/smtp_server.h"

using mailtest::CLineLog;
using mailtest::CReceived;
using mailtest::CSmtpServerSetup;
using mailtest::CTestSmtpServer;

namespace {

// Compared word for word with the log of the settings test and the output of the command-line
// test, so a change of the client's wording must be made here as well.
const std::string kNoEncryption =
    "The SMTP server offers no encryption (STARTTLS): the connection is not encrypted.";

// GoogleTest builds a new fixture object for each test, so server and log start empty and
// Received(1) means the first message of that test.
class SmtpSink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account is the one Send uses, and recipients at refused.example are the ones this server
    // turns down. A fatal failure here keeps the test body from running.
    ASSERT_TRUE(m_Server.Start(CSmtpServerSetup::Sink("mailer", "s3cret-Pa55", "refused.example")));
  }

  // Connects with the account and sends each message on one connection; returns the results.
  std::vector<int> Send(std::vector<CSmtpMessage*> messages, const std::string& password = "s3cret-Pa55") {
    CSmtpConnection smtp(&m_Log);
    smtp.SetUserName("mailer");
    smtp.SetPassword(password);
    smtp.SetHelloName("client.test");
    smtp.SetAllowPlainAuth(true);  // this sink speaks no TLS
    // Holds one entry per message, in sending order: 0 for delivered, the server's reply code for
    // a refusal, and -1 where the client itself rejects the sender.
    std::vector<int> results;
    // ASSERT_ macros cannot be used in a function that returns a value, so a failed connection is
    // recorded and the sends below still run.
    EXPECT_TRUE(smtp.Connect("127.0.0.1", m_Server.Port()));
    EXPECT_TRUE(smtp.IsExtended());
    // The messages share one session, so one that fails must leave the connection usable for the
    // next.
    for (auto* m : messages) results.push_back(smtp.SendMessage(*m));
    smtp.Disconnect();
    return results;
  }

  // A valid message to Bob that the tests then bend. SetRecipient afterwards replaces Bob, while
  // AddRecipient keeps him and adds another.
  static CSmtpMessage Basic(const std::string& body) {
    CSmtpMessage m;
    m.SetSender("Ann Sender", "ann@example.com");
    m.SetRecipient("Bob Receiver", "bob@example.com");
    m.SetSubject("Status of the contract");
    m.AddBody(body);
    return m;
  }

  CTestSmtpServer m_Server;
  CLineLog m_Log;
};

TEST_F(SmtpSink, DeliversHeadersRecipientsAndDate) {
  CSmtpMessage m = Basic("Hello Bob,\r\nthe contract is signed.\r\n");
  m.AddRecipient("Carl", "carl@example.com");
  // A further recipient gets the message without being named in it: dora appears among the
  // envelope recipients below but not in the To header.
  m.AddFurtherRecipient("dora@example.com");
  // The zone is written as hours and minutes, hhmm, so -500 is five hours behind UTC and comes
  // back as -5 * 3600 = -18000 seconds.
  m.SetCreationTime(1700000000, -500);
  ASSERT_EQ(Send({&m}), std::vector<int>{0});
  CReceived r;
  ASSERT_TRUE(m_Server.Received(1, r));
  EXPECT_EQ(r.m_sLogin, "mailer");
  EXPECT_EQ(r.m_sMailFrom, "ann@example.com");
  EXPECT_EQ(r.m_Recipients,
            (std::vector<std::string>{"bob@example.com", "carl@example.com", "dora@example.com"}));
  // The comparison covers the order and the full set, so an additional header fails the test just
  // as a lost one does.
  std::vector<std::string> names = {"From",
                                    "To",
                                    "Subject",
                                    "Date",
                                    "Importance",
                                    "X-Mailer",
                                    "X-MSMail-Priority",
                                    "X-Priority",
                                    "MIME-Version",
                                    "Content-Type",
                                    "Content-Transfer-Encoding"};
  EXPECT_EQ(r.HeaderNames(), names);
  EXPECT_EQ(r.Header("From"), "\"Ann Sender\" <ann@example.com>");
  // Each address after the first stands on a continuation line. Its leading tabs are what makes it
  // part of the To header instead of a new one.
  EXPECT_EQ(r.Header("To"), "\"Bob Receiver\" <bob@example.com>,\r\n\t\"Carl\" <carl@example.com>");
  EXPECT_EQ(r.Header("Subject"), "Status of the contract");
  EXPECT_EQ(r.m_nDate, 1700000000);
  EXPECT_EQ(r.m_nDateOffset, -5 * 3600);
  ASSERT_EQ(r.m_Parts.size(), 1u);
  EXPECT_EQ(r.m_Parts[0].m_sType, "text/plain");
  EXPECT_EQ(r.m_Parts[0].m_sCharset, "iso-8859-1");
  EXPECT_EQ(r.m_Parts[0].m_sEncoding, "7bit");
  EXPECT_EQ(r.m_Parts[0].m_sData, "Hello Bob,\r\nthe contract is signed.\r\n");
  EXPECT_EQ(r.m_nDefects, 0);
  // The credentials never reach the log, neither plain nor in base64.
  for (const std::string& secret :
       {std::string("s3cret-Pa55"), mime::EncodeBase64("s3cret-Pa55"), mime::EncodeBase64("mailer")})
    EXPECT_EQ(m_Log.All().find(secret), std::string::npos) << m_Log.All();
  EXPECT_EQ(m_Log.m_Lines.back(), "Closing Smtp connection");
}

TEST_F(SmtpSink, ChoosesEncodingsThatDecodeToTheOriginal) {
  std::string binary;
  // 131 is odd, so any 256 consecutive values of i give each byte value once (7, 138, 13 and so
  // on). The 3000 bytes therefore include NUL, bare CR and bare LF, which only base64 carries
  // unchanged here.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  // Pure ASCII, but the line of 78 characters is long enough to move the choice from 7bit to
  // quoted-printable. The equals sign is the escape character of that encoding and has to be
  // escaped itself.
  std::string longLine = std::string(78, 'q') + "\r\nsecond line with = sign\r\n";
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break the letter e would join \xdf and form a value too large for a char.
  std::string latin =
      "Gr\xfc\xdf"
      "e aus der Stadt, sch\xf6n ist es hier.\r\n";
  // A line with a single dot ends the message in SMTP. The client has to double leading dots and
  // the server removes the extra one, so these lines must come back exactly as written.
  std::string dots = ".leading dot\r\n.\r\n..two\r\nend\r\n";
  // The cases separate the two reasons for encoding: short lines with bytes above 127 go out as
  // 8bit, while long lines need quoted-printable. The last case combines both and adds a tab and a
  // space before the line end, which quoted-printable must escape to keep.
  struct Case {
    std::string body;
    const char* encoding;
  } cases[] = {{"Plain ascii.\r\n", "7bit"},
               {longLine, "quoted-printable"},
               {latin, "8bit"},
               {binary, "base64"},
               {dots, "7bit"},
               {std::string(500, 'w') + " " + std::string(90, 'v') + "\r\n\xe9\t \r\n", "quoted-printable"}};
  std::vector<CSmtpMessage> messages;
  for (const auto& c : cases) {
    messages.push_back(Basic(c.body));
    messages.back().m_Bodies[0].m_sContentType = c.body == binary ? "application/octet-stream" : "text/plain";
  }
  // The addresses are taken in a second loop, after the vector has stopped growing, since
  // push_back may move the messages and leave earlier pointers dangling.
  std::vector<CSmtpMessage*> pointers;
  for (auto& m : messages) pointers.push_back(&m);
  ASSERT_EQ(Send(pointers), std::vector<int>(messages.size(), 0));
  for (size_t i = 0; i < std::size(cases); ++i) {
    CReceived r;
    // The server numbers messages from 1, so case i arrives as message i + 1.
    ASSERT_TRUE(m_Server.Received(static_cast<int>(i + 1), r));
    ASSERT_EQ(r.m_Parts.size(), 1u) << i;
    EXPECT_EQ(r.m_Parts[0].m_sEncoding, cases[i].encoding) << i;
    EXPECT_EQ(r.m_Parts[0].m_sData, cases[i].body) << i;
  }
  // The equals sign went out escaped.
  CReceived qp;
  // Message 2 is the long line. In the raw text its equals sign must read =3D, 3D being its ASCII
  // code in hex.
  ASSERT_TRUE(m_Server.Received(2, qp));
  EXPECT_NE(qp.m_sRaw.find("with =3D sign"), std::string::npos);
}

TEST_F(SmtpSink, MultipartWithAttachmentAndAlternatives) {
  // mkstemp replaces the X characters in place and creates the file, which is why the array must
  // be writable. That file merely reserves a unique name; the attachment itself gets .pdf
  // appended, since the expected application/pdf follows from the extension.
  char path[] = "/tmp/quillora-attach-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string named = std::string(path) + ".pdf";
  std::string data;
  // 1048581 bytes, five more than 1 MiB, so the data does not end on the edge of a block whose
  // size is a power of two. The unsigned product wraps by definition and its top byte is taken.
  for (int i = 0; i < (1 << 20) + 5; ++i) data += static_cast<char>((i * 2654435761u) >> 24);
  {
    // The inner scope closes the stream, which writes out the remaining buffer before Send reads
    // the file.
    std::ofstream out(named, std::ios::binary);
    out << data;
  }
  CSmtpMessage m = Basic("Plain version.\r\n");
  m.AddBody("<p>HTML version.</p>\r\n", "text/html");
  CSmtpAttachment a;
  a.m_sPath = named;
  m.AddAttachment(a);
  CSmtpAttachment missing;
  // An attachment that cannot be read does not stop the message: Send still returns 0, and the
  // part count below is 3 instead of 4.
  missing.m_sPath = "/nonexistent/file.bin";
  m.AddAttachment(missing);
  ASSERT_EQ(Send({&m}), std::vector<int>{0});
  std::remove(named.c_str());
  std::remove(path);
  CReceived r;
  ASSERT_TRUE(m_Server.Received(1, r));
  // The outer container comes first: mixed holds the attachment beside an alternative container
  // with the plain and the HTML version.
  EXPECT_EQ(r.m_Multiparts, (std::vector<std::string>{"multipart/mixed", "multipart/alternative"}));
  ASSERT_EQ(r.m_Parts.size(), 3u);
  EXPECT_EQ(r.m_Parts[0].m_sType, "text/plain");
  EXPECT_EQ(r.m_Parts[0].m_sData, "Plain version.\r\n");
  EXPECT_EQ(r.m_Parts[1].m_sType, "text/html");
  EXPECT_EQ(r.m_Parts[2].m_sType, "application/pdf");
  EXPECT_EQ(r.m_Parts[2].m_sEncoding, "base64");
  // Dropping the five characters of "/tmp/" leaves the bare file name; the sender's folder must
  // not travel with the message.
  EXPECT_EQ(r.m_Parts[2].m_sFileName, named.substr(5));
  EXPECT_EQ(r.m_Parts[2].m_sData, data);
  EXPECT_EQ(r.m_nDefects, 0);
  EXPECT_NE(r.m_sRaw.find("This is a multipart message in MIME format"), std::string::npos);
}

TEST_F(SmtpSink, OutsideTextCannotChangeCommandsOrHeaders) {
  // Subject, names and body come from files other people wrote.
  CSmtpMessage m = Basic("line\n.\nMAIL FROM: <evil@example.com>\r\n.\r\nRCPT TO: <x@example.com>\r\n");
  m.SetSubject("Contract\r\nBcc: victim@example.com");
  m.SetRecipient("Bob\r\n\r\nInjected body", "bob@example.com");
  // An address with a line break is left out and noted in the log, while the message still goes to
  // the remaining recipient.
  m.AddRecipient("Mallory", "mal@example.com>\r\nRCPT TO: <victim@example.com");
  // A sender address with a line break is refused outright.
  CSmtpMessage badSender = Basic("x");
  badSender.SetSender("", "ann@example.com>\r\nRCPT TO: <victim@example.com");
  // The first message is delivered despite its dropped recipient. The second returns -1, the
  // client's own refusal, and the count of 1 below shows that it never arrived.
  ASSERT_EQ(Send({&m, &badSender}), (std::vector<int>{0, -1}));
  ASSERT_EQ(m_Server.MessageCount(), 1);
  CReceived r;
  ASSERT_TRUE(m_Server.Received(1, r));
  EXPECT_EQ(r.m_Recipients, std::vector<std::string>{"bob@example.com"});
  EXPECT_EQ(r.Header("Bcc"), "<missing>");
  EXPECT_EQ(r.Header("Subject"), "Contract Bcc: victim@example.com");
  EXPECT_EQ(r.Header("To"), "\"Bob Injected body\" <bob@example.com>");
  ASSERT_EQ(r.m_Parts.size(), 1u);
  // Bare LF comes back as CRLF, and the lines with a single dot or an SMTP command remain ordinary
  // text of the one body.
  EXPECT_EQ(r.m_Parts[0].m_sData,
            "line\r\n.\r\nMAIL FROM: <evil@example.com>\r\n.\r\nRCPT TO: <x@example.com>\r\n");
  EXPECT_NE(m_Log.All().find("Recipient address refused"), std::string::npos);
  EXPECT_NE(m_Log.All().find("Sender address refused"), std::string::npos);
}

TEST_F(SmtpSink, RefusedRecipientsAndWrongPasswordDoNotBlockTheConnection) {
  CSmtpMessage refused = Basic("to nobody");
  refused.SetRecipient("", "nobody@refused.example");
  CSmtpMessage ok = Basic("to bob");
  ok.AddRecipient("", "ghost@refused.example");
  // The login fails with 535 but the session continues. The first message has no accepted
  // recipient and returns 550; the second has bob beside the refused ghost, and one accepted
  // recipient is enough for 0.
  EXPECT_EQ(Send({&refused, &ok}, "wrong password"), (std::vector<int>{550, 0}));
  CReceived r;
  // The refused message never reached the server's store, so number 1 is the one to bob.
  ASSERT_TRUE(m_Server.Received(1, r));
  EXPECT_EQ(r.m_Recipients, std::vector<std::string>{"bob@example.com"});
  EXPECT_EQ(r.m_sLogin, "");
  EXPECT_NE(m_Log.All().find("535"), std::string::npos);
  EXPECT_NE(m_Log.All().find("550 5.1.1 No such user here"), std::string::npos);
  EXPECT_EQ(m_Log.All().find(mime::EncodeBase64("wrong password")), std::string::npos);
}

TEST_F(SmtpSink, TestMessageOfTheSettings) {
  CEmailSettings s;
  s.m_sSMTPAddress = m_Server.Address();
  s.m_sFromEmail = "ann@example.com";
  s.m_sFromName = "Ann";
  s.m_sEmailTo = "bob@example.com";
  s.m_sSMTPUserName = "mailer";
  s.m_sSMTPPassword = "s3cret-Pa55";
  s.m_bAllowPlainAuth = true;
  ASSERT_TRUE(SendTestMessage(s, &m_Log));
  // The whole log is compared, so an extra line fails the test as well, including one that would
  // show the login.
  EXPECT_EQ(m_Log.m_Lines,
            (std::vector<std::string>{"Connecting to: " + m_Server.Address(), kNoEncryption,
                                      "Connected to Smtp Server", "Sending Test Email to bob@example.com.",
                                      "Closing Smtp connection"}));
  CReceived r;
  ASSERT_TRUE(m_Server.Received(1, r));
  EXPECT_EQ(r.m_sLogin, "mailer");
  EXPECT_EQ(r.Header("Subject"), "This is just a test email, please ignorre it.");
  EXPECT_EQ(r.m_Parts[0].m_sData, "This is just a test email, please ignorre it.\r\n");

  m_Log.m_Lines.clear();
  s.m_sEmailTo = "nobody@refused.example";
  EXPECT_FALSE(SendTestMessage(s, &m_Log));
  // The last line is the closing of the connection, so the failure stands one before it.
  EXPECT_EQ(m_Log.m_Lines.end()[-2], "Send failed.");
}

TEST(SmtpServerAddress, SplitsHostAndPort) {
  // Port 0 together with ok means that no port was given. "m:25" and ":25" are kept whole as host
  // names, "[::1]:2525" is cut at its last colon, and a bad port such as 70000 fails but still
  // hands back the host.
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    int port;
  } cases[] = {{"mail.example.com:2525", true, "mail.example.com", 2525},
               {"mail.example.com", true, "mail.example.com", 0},
               {"m:25", true, "m:25", 0},
               {":25", true, ":25", 0},
               {"mail.example.com:0", false, "mail.example.com", 0},
               {"mail.example.com:abc", false, "mail.example.com", 0},
               {"mail.example.com:70000", false, "mail.example.com", 0},
               {"[::1]:2525", true, "[::1]", 2525}};
  for (const auto& c : cases) {
    std::string host;
    // Starting at -1 shows that a 0 in the result was really written by the function. After a
    // failure the port is not checked, so callers should not use it.
    int port = -1;
    EXPECT_EQ(SplitServerAddress(c.address, host, port), c.ok) << c.address;
    EXPECT_EQ(host, c.host) << c.address;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.address;
    }
  }
  // No connection for a bad port or an unknown host.
  CLineLog log;
  CEmailSettings s;
  s.m_sFromEmail = "a@example.com";
  s.m_sEmailTo = "b@example.com";
  // The first two fail on their port. Names under .invalid are reserved never to resolve, so the
  // third fails in the lookup on any machine.
  for (const char* address : {"127.0.0.1:0", "127.0.0.1:x", "no-such-host.invalid"}) {
    log.m_Lines.clear();
    s.m_sSMTPAddress = address;
    EXPECT_FALSE(SendTestMessage(s, &log, 2000)) << address;
    EXPECT_EQ(log.m_Lines.back(), "Could not Connect to SMTP Server") << address;
  }
}

}  // namespace

namespace {

// The command-line twin of the settings test shares the exchange and prints its log.
TEST_F(SmtpSink, CommandLineSendsTheTestMessage) {
  std::string cli = std::string(QUILLORA_BINARY_DIR) + "/cli/quillora-cli";
  // The program is built separately, so its absence skips the test instead of failing it.
  if (access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << "quillora-cli not built";
  char pw[] = "/tmp/quillora-pw-XXXXXX";
  int fd = mkstemp(pw);
  ASSERT_GE(fd, 0);
  // 12 bytes are the 11 characters of the password plus the newline, which the program must strip
  // for the login below to succeed.
  ASSERT_EQ(write(fd, "s3cret-Pa55\n", 12), 12);
  close(fd);
  // The command passes through a shell: 'Ann S' is quoted for its space, and the recipient is
  // inserted as it is, so it must contain no shell characters.
  auto run = [&](const std::string& to, std::string& out) {
    std::string cmd = cli + " send-test-mail --server " + m_Server.Address() +
                      " --from ann@example.com --from-name 'Ann S' --to " + to +
                      " --user mailer --password-file " + pw + " --hello cli.test --allow-plain-auth";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the program and returns its wait status, from which WEXITSTATUS takes the
    // exit code.
    return WEXITSTATUS(pclose(p));
  };
  std::string out;
  EXPECT_EQ(run("bob@example.com", out), 0);
  EXPECT_EQ(
      out,
      "Connecting to: " + m_Server.Address() + "\n" + kNoEncryption +
          "\nConnected to Smtp Server\nSending Test Email to bob@example.com.\nClosing Smtp connection\n");
  CReceived r;
  ASSERT_TRUE(m_Server.Received(1, r));
  EXPECT_EQ(r.m_sLogin, "mailer");
  EXPECT_EQ(r.Header("From"), "\"Ann S\" <ann@example.com>");
  EXPECT_EQ(run("nobody@refused.example", out), 1);
  EXPECT_NE(out.find("Send failed."), std::string::npos);
  // The output is cleared at the start of each run, so this looks at the failed one. The full
  // comparison above already covers the first.
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  std::remove(pw);
}

}  // namespace
