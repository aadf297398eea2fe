// The client against scripted servers: the replies a friendly server never gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "mail/smtp_connection.h"
#include "tests/support/smtp_server.h"

using mailtest::CLineLog;
using mailtest::CSmtpServerSetup;
using mailtest::CStep;
using mailtest::CTestSmtpServer;

namespace {

// Play passes the same account to the client in plain form, Login expects these base64 forms from
// it, and Play searches the log for them. A change of the account has to reach all three places.
const std::string kUserB64 = "bWFpbGVy";          // "mailer"
const std::string kPassB64 = "czNjcmV0LVBhNTU=";  // "s3cret-Pa55"

// The empty expectation fits the start of SMTP, where the server speaks before the client has sent
// anything.
CStep Greeting() { return {"", {"220 scripted.test ready\r\n"}}; }
// In a reply of several lines a hyphen after the code announces another line and a space marks the
// last, so the client has to read on after "250-". LOGIN is the one mechanism offered, which makes
// Login() the matching next part for a client with an account.
CStep Ehlo() { return {"EHLO ", {"250-scripted.test\r\n250 AUTH LOGIN\r\n"}}; }
// Scripts the AUTH LOGIN exchange: command, user name, password. The parameter replaces the reply
// to the password, so a test can let the login fail with a 535 and keep the rest of the exchange.
std::vector<CStep> Login(const std::string& last = "235 2.7.0 Accepted\r\n") {
  return {{"AUTH LOGIN", {"334 VXNlcm5hbWU6\r\n"}}, {kUserB64, {"334 UGFzc3dvcmQ6\r\n"}}, {kPassB64, {last}}};
}
// The steps of one accepted message from ann to bob, matching the addresses Play uses by default.
// DATA gets two replies in SMTP, 354 before the text and a final one after it; the DATA-END step
// holds the second.
std::vector<CStep> Deliver() {
  return {{"MAIL FROM: <ann@example.com>", {"250 ok\r\n"}},
          {"RCPT TO: <bob@example.com>", {"250 ok\r\n"}},
          {"DATA", {"354 go ahead\r\n"}},
          {"DATA-END", {"250 queued\r\n"}}};
}
// Flattens the parts into one script and keeps their order, which is the order of the
// conversation.
std::vector<CStep> Join(std::vector<std::vector<CStep>> parts) {
  std::vector<CStep> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What is left of a run once Play has torn down server and client. The result starts at -2, which
// differs from the 0, -1 and reply codes the tests expect of SendMessage, so -2 means that no
// message was tried.
struct CRun {
  bool connected = false;
  bool extended = false;
  int result = -2;
  std::vector<std::string> lines;
  std::vector<std::string> mismatches;
  CLineLog log;
  std::string lastReply;

  // rfind with position 0 can match at the start of the line only, so this is a prefix test:
  // "AUTH" counts "AUTH LOGIN" but not a line with AUTH further on.
  int Count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

// Connects (with the account when user is set), sends one message to the recipients, disconnects.
void Play(std::vector<CStep> script, CRun& run, bool user = true,
          std::vector<std::string> recipients = {"bob@example.com"}, int timeoutMs = 5000) {
  CTestSmtpServer server;
  // A fatal assertion returns from Play, not from the test that called it, and it needs a function
  // returning void. That is why the outcome travels through the run parameter, which keeps its
  // defaults when the server does not start.
  ASSERT_TRUE(server.Start(CSmtpServerSetup::Script(std::move(script))));
  CSmtpConnection smtp(&run.log);
  smtp.SetReplyTimeoutMs(timeoutMs);
  if (user) {
    smtp.SetUserName("mailer");
    smtp.SetPassword("s3cret-Pa55");
    smtp.SetAllowPlainAuth(true);  // the scripted server speaks no TLS
  }
  // These three are read before a message goes out, so lastReply belongs to the connection setup
  // and not to the delivery.
  run.connected = smtp.Connect("127.0.0.1", server.Port());
  run.extended = smtp.IsExtended();
  run.lastReply = smtp.LastReply();
  if (run.connected) {
    CSmtpMessage m;
    m.SetSender("Ann", "ann@example.com");
    // The first address is set and the others are added, so the list must hold at least one.
    m.SetRecipient("", recipients[0]);
    for (size_t i = 1; i < recipients.size(); ++i) m.AddRecipient("", recipients[i]);
    m.SetSubject("Scripted");
    m.AddBody("Body text.\r\n");
    run.result = smtp.SendMessage(m);
  }
  // The order matters: the client ends the session, the server finishes its script, and only then
  // are the recorded lines and mismatches complete enough to be judged.
  smtp.Disconnect();
  server.WaitDone();
  run.lines = server.Lines();
  run.mismatches = server.Mismatches();
  // Whatever happened, the credentials stay out of the log.
  for (const std::string& secret : {std::string("s3cret-Pa55"), kPassB64, kUserB64})
    EXPECT_EQ(run.log.All().find(secret), std::string::npos) << run.log.All();
}

TEST(SmtpScripted, RefusedEhloFallsBackToHeloWithoutAuth) {
  CRun run;
  // The 500 to EHLO makes the client try HELO. A plain 250 to that lists no extensions, so no AUTH
  // is offered and the account set by Play stays unused.
  Play(Join({{Greeting(), {"EHLO ", {"500 5.5.1 Unknown command\r\n"}}, {"HELO ", {"250 hello\r\n"}}},
             Deliver()}),
       run);
  EXPECT_TRUE(run.connected);
  EXPECT_FALSE(run.extended);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Count("AUTH"), 0);
  // The text after << is evaluated only when the expectation fails, that is when there is at least
  // one mismatch, so index 0 exists whenever it is read. The other tests rely on this too.
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches[0];
}

TEST(SmtpScripted, NoUserNameMeansNoAuthAfterEhlo) {
  CRun run;
  Play(Join({{Greeting(), Ehlo()}, Deliver()}), run, false);
  EXPECT_TRUE(run.extended);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Count("AUTH"), 0);
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches[0];
}

TEST(SmtpScripted, AuthenticationRequiredRepeatsMailFromOnce) {
  CRun run;
  // The 530 to the first MAIL FROM leads to a second login and one repeat of the command. The
  // second 530 becomes the result; a client that kept repeating would show up in the counts of 2
  // below.
  Play(Join({{Greeting(), Ehlo()},
             Login(),
             {{"MAIL FROM", {"530 5.7.0 Authentication required\r\n"}}},
             Login(),
             {{"MAIL FROM", {"530 5.7.0 Authentication required\r\n"}}}}),
       run);
  EXPECT_TRUE(run.connected);
  EXPECT_EQ(run.result, 530);
  EXPECT_EQ(run.Count("MAIL FROM"), 2);
  EXPECT_EQ(run.Count("AUTH LOGIN"), 2);
  EXPECT_EQ(run.Count("RCPT"), 0);
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches[0];
}

TEST(SmtpScripted, AuthenticationRequiredThenAccepted) {
  CRun run;
  // The same start as in the test before, but the repeated MAIL FROM meets the 250 of Deliver().
  // The expected count of 2 is the refused command plus the accepted one.
  Play(Join({{Greeting(), Ehlo()},
             Login(),
             {{"MAIL FROM", {"530 5.7.0 Authentication required\r\n"}}},
             Login(),
             Deliver()}),
       run);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Count("MAIL FROM"), 2);
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches[0];
}

TEST(SmtpScripted, RecipientRepliesDecideAboutData) {
  // 251 (user not local, will forward) counts as accepted.
  CRun forwarded;
  Play(Join({{Greeting(), Ehlo()},
             Login(),
             {{"MAIL FROM", {"250 ok\r\n"}},
              {"RCPT TO", {"251 will forward\r\n"}},
              {"DATA", {"354 go\r\n"}},
              {"DATA-END", {"250 queued\r\n"}}}}),
       forwarded);
  EXPECT_EQ(forwarded.result, 0);
  EXPECT_TRUE(forwarded.mismatches.empty()) << forwarded.mismatches[0];

  // Every recipient refused: no DATA, the refusal's code is the result, the transaction is reset.
  CRun refused;
  Play(Join({{Greeting(), Ehlo()},
             Login(),
             {{"MAIL FROM", {"250 ok\r\n"}},
              {"RCPT TO: <bob@", {"550 5.1.1 unknown bob\r\n"}},
              {"RCPT TO: <carl@", {"553 5.1.3 bad carl\r\n"}},
              {"RSET", {"250 reset\r\n"}}}}),
       refused, true, {"bob@example.com", "carl@example.com"});
  // With two refusals the later one counts: bob gets 550, carl gets 553, and 553 is returned. The
  // log therefore has to hold both replies, as checked below.
  EXPECT_EQ(refused.result, 553);
  EXPECT_EQ(refused.Count("DATA"), 0);
  EXPECT_EQ(refused.Count("<data>"), 0);
  EXPECT_NE(refused.log.All().find("550 5.1.1 unknown bob"), std::string::npos);
  EXPECT_NE(refused.log.All().find("553 5.1.3 bad carl"), std::string::npos);
  EXPECT_TRUE(refused.mismatches.empty()) << refused.mismatches[0];
}

TEST(SmtpScripted, RefusedPasswordIsLoggedWithoutCredentials) {
  CRun run;
  // The delivery steps follow the 535 directly: the client goes on without a login, and this
  // server accepts the mail.
  Play(Join({{Greeting(), Ehlo()}, Login("535 5.7.8 Authentication credentials invalid\r\n"), Deliver()}),
       run);
  EXPECT_TRUE(run.connected);  // the outcome of AUTH does not decide the connection
  EXPECT_EQ(run.result, 0);
  const std::string all = run.log.All();
  size_t first = all.find("535 5.7.8 Authentication credentials invalid");
  // This has to be fatal: npos + 1 wraps to 0, and the search below would then start at the
  // beginning of the log instead of behind the first hit.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(all.find("535 5.7.8", first + 1), std::string::npos) << all;  // the reply once
}

TEST(SmtpScripted, LoginChallengesAnsweredWhateverTheirWording) {
  // "User Name\0" and "Pass phrase": the first challenge takes the user name, the second the
  // password; a third is cancelled.
  CRun run;
  Play(Join({{Greeting(),
              Ehlo(),
              {"AUTH LOGIN", {"334 VXNlciBOYW1lAA==\r\n"}},
              {kUserB64, {"334 UGFzcyBwaHJhc2U=\r\n"}},
              {kPassB64, {"235 ok\r\n"}}},
             Deliver()}),
       run);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches[0];
  CRun third;
  // Both LOGIN values are used up when the third 334 arrives. The client answers "*", which
  // cancels an AUTH exchange in SMTP, gets 501 and still delivers the message without a login.
  Play(Join({{Greeting(),
              Ehlo(),
              {"AUTH LOGIN", {"334 VXNlciBOYW1lAA==\r\n"}},
              {kUserB64, {"334 UGFzcw==\r\n"}},
              {kPassB64, {"334 TW9yZT8=\r\n"}},
              {"*", {"501 cancelled\r\n"}}},
             Deliver()}),
       third);
  EXPECT_EQ(third.result, 0);
  EXPECT_TRUE(third.mismatches.empty()) << third.mismatches[0];
  EXPECT_NE(third.log.All().find("Authentication failed (reply 501)"), std::string::npos) << third.log.All();
}

TEST(SmtpScripted, PlainPreferredWhenOfferedAndNoPasswordInTheClearByDefault) {
  CRun plain;
  // With LOGIN and PLAIN both on offer the script accepts just PLAIN, whose single line carries
  // user name and password together.
  Play(Join({{Greeting(),
              {"EHLO ", {"250-scripted.test\r\n250 AUTH LOGIN PLAIN\r\n"}},
              {"AUTH PLAIN AG1haWxlcgBzM2NyZXQtUGE1NQ==", {"235 ok\r\n"}}},
             Deliver()}),
       plain);
  EXPECT_EQ(plain.result, 0);
  EXPECT_TRUE(plain.mismatches.empty()) << plain.mismatches[0];
  // Play looks for the separate base64 forms of name and password. PLAIN encodes them joined,
  // which gives different text, so this form needs a search of its own.
  EXPECT_EQ(plain.log.All().find("AG1haWxlcgBzM2NyZXQtUGE1NQ=="), std::string::npos);

  // Without the permission no AUTH goes over the unencrypted connection, and the log says so.
  CTestSmtpServer server;
  // Play grants the plain-text permission whenever it sets an account, so this exchange is written
  // out by hand. Ehlo() does offer AUTH LOGIN; leaving it out is the client's own decision.
  ASSERT_TRUE(server.Start(CSmtpServerSetup::Script(Join({{Greeting(), Ehlo()}, Deliver()}))));
  CLineLog log;
  CSmtpConnection smtp(&log);
  smtp.SetUserName("mailer");
  smtp.SetPassword("s3cret-Pa55");
  ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
  CSmtpMessage m;
  m.SetSender("Ann", "ann@example.com");
  m.SetRecipient("", "bob@example.com");
  m.AddBody("Body text.\r\n");
  EXPECT_EQ(smtp.SendMessage(m), 0);
  smtp.Disconnect();
  server.WaitDone();
  const std::vector<std::string> lines = server.Lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AUTH", 0) == 0; }),
      0);
  EXPECT_NE(log.All().find("Authentication skipped: the connection is not encrypted"), std::string::npos)
      << log.All();
}

TEST(SmtpScripted, RepliesSplitOverReadsAndLongerThanTheBuffer) {
  CRun split;
  // The pieces cut the greeting inside its code ("2", then "20 split") and the EHLO reply both
  // inside a line and between lines. The client must collect until a complete last line is there.
  Play(Join({{{"", {"2", "20 split", " greeting\r\n"}},
              {"EHLO ", {"250-scripted", ".test\r\n", "250-SIZE 1000\r\n", "250 AUTH LOGIN\r\n"}}},
             Deliver()}),
       split, false);
  EXPECT_TRUE(split.extended);
  EXPECT_EQ(split.result, 0);
  EXPECT_TRUE(split.mismatches.empty()) << split.mismatches[0];

  CRun longReply;
  // The long greeting line has 4 + 1500 + 2 = 1506 bytes. The EHLO reply comes to 2006 + 706 =
  // 2712 bytes, and its last line still has to be recognised as the end.
  Play(Join({{{"", {"220-" + std::string(1500, 'g') + "\r\n220 ready\r\n"}},
              {"EHLO ", {"250-" + std::string(2000, 'e') + "\r\n", "250 " + std::string(700, 'f') + "\r\n"}}},
             Deliver()}),
       longReply, false);
  EXPECT_TRUE(longReply.connected);
  // The stored reply stays within 1024 characters although the server sent far more, and the
  // session goes on normally.
  EXPECT_LE(longReply.lastReply.size(), 1024u);
  EXPECT_EQ(longReply.result, 0);
  EXPECT_TRUE(longReply.mismatches.empty()) << longReply.mismatches[0];
}

TEST(SmtpScripted, ClosedMidReplyAndSilenceGiveMinusOne) {
  CRun closed;
  // The server sends "25" and closes, so the client has neither a full code nor a line end. That
  // gives -1 rather than a number made from the fragment, and no QUIT goes to the dead connection.
  Play(Join({{Greeting(), Ehlo()}, {{"MAIL FROM", {"25"}, true}}}), closed, false);
  EXPECT_TRUE(closed.connected);
  EXPECT_EQ(closed.result, -1);
  EXPECT_EQ(closed.Count("QUIT"), 0);

  CRun silent;
  auto start = std::chrono::steady_clock::now();
  // The MAIL FROM step has no reply at all, so the client's 300 ms timeout has to end the wait.
  Play(Join({{Greeting(), Ehlo()}, {{"MAIL FROM", {}}}}), silent, false, {"bob@example.com"}, 300);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silent.result, -1);
  // The measured time spans all of Play, including server start and shutdown, hence a limit far
  // above 300 ms.
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(silent.Count("QUIT"), 0);
  EXPECT_NE(silent.log.All().find("No reply from the SMTP server."), std::string::npos);

  // A server that never greets: no connection.
  CRun mute;
  // Neither a greeting nor a line to wait for: Connect itself has to time out.
  Play({{"", {}}}, mute, false, {"bob@example.com"}, 300);
  EXPECT_FALSE(mute.connected);
}

}  // namespace
