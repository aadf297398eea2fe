// Notifications after a save: subjects, bodies and recipients, the mail link byte for byte, and
// delivery through a real SMTP server on loopback (aiosmtpd, the messages read back with Python's
// email package) or the mail program through the prompter.
#include <netinet/in.h>
#include <sys/socket.h>

#include "document/notification.h"
#include "document_fixture.h"
#include "records/container_file.h"
#include "records/record_stream.h"
#include "tests/support/smtp_server.h"

namespace {

using Strings = std::vector<std::string>;
using namespace notification;
// Turns a Qt path into the byte string that std::ofstream and the record writer take, using the
// encoding Qt itself uses for file names.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A loopback port on which nobody listens.
int ClosedPort() {
  // Port 0, left by the zeroed address, makes the kernel pick a free port at bind. getsockname
  // reads it back, and since listen is never called and the socket is closed, a later connect
  // finds nobody there.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Builds a list entry without real cryptography. The first key word is the initial's character
// code, so Jo gets {74, 7} and Kim {75, 7}; two names with the same initial would share a key.
std::unique_ptr<CSignatureData> Person(const char* name, const char* email, bool hasSigned) {
  auto p = std::make_unique<CSignatureData>();
  p->m_sName = name;
  p->m_sEmail = email;
  p->m_pPublicKey = {static_cast<uint32_t>(name[0]), 7};
  // Both signature fields get the same dummy words. Apart from name, address and key, they are all
  // that separates a signed person from one still waited for.
  if (hasSigned) p->m_pFileSig = p->m_pFileInfoSig = {1, 2};
  return p;
}

// Jo (the current user, signed), Ann (signed), Kim (waiting), Bo (no address).
struct STeam {
  CSignatureFile file;
  // Kept outside the list, which holds a clone. The code under test therefore has to recognise the
  // current user by content, since the pointers differ.
  std::unique_ptr<CSignatureData> jo = Person("Jo Doe", "jo@example.org", true);
  STeam() {
    file.m_sFileName = "report.doc";
    file.m_sTitle = "Plan";
    file.m_pFileHash.assign(64, 0xAB);
    // The order matters: contacts are expected in list order, so Kim comes before Ann in each
    // recipient list and link below.
    file.m_SignatureList.push_back(Person("Kim Lu", "kim@example.org", false));
    file.m_SignatureList.push_back(Person("Bo Nil", "", false));
    file.m_SignatureList.push_back(Person("Ann Lee", "ann@example.org", true));
    file.m_SignatureList.push_back(jo->Clone());
  }
};

TEST(Notification, SubjectsBodyAndContacts) {
  struct Case {
    // Filled by position: comment added, signature added, signer requested. {true, false, true}
    // thus gives "New Comment,Signature needed".
    SEvents events;
    const char* prefix;
  } cases[] = {
      {{false, true, false}, "Update: New Signature"},
      {{true, true, true}, "Update: New Comment,New Signature,Signature needed"},
      {{true, false, true}, "Update: New Comment,Signature needed"},
  };
  for (const Case& c : cases) EXPECT_EQ(SubjectPrefix(c.events), c.prefix);

  STeam team;
  // Of the four entries Bo drops out for want of an address and Jo as the current user, which
  // leaves Kim and Ann.
  const auto contacts = CollectContacts(team.file, team.jo.get());
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0]->m_sName, "Kim Lu");
  EXPECT_EQ(contacts[1]->m_sName, "Ann Lee");
  // Narrows the contacts to those who have not signed; Ann already has, so only Kim gets a review
  // request.
  const auto pending = PendingContacts(contacts);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]->m_sName, "Kim Lu");

  const SEvents comment{true, false, false};
  // Without a project id the subject names the file and ignores the title, although the title is
  // set.
  EXPECT_EQ(Subject(team.file, comment), "Update: New Comment: Signature for 'report.doc'.")
      << "no project id";
  EXPECT_EQ(PendingSubject(team.file), "You need to review/sign a file: Signature for 'report.doc'.");
  // A project id switches both subjects from the file name to title and id, and the space after
  // the colon goes away.
  team.file.m_sProjectID = "P-7";
  EXPECT_EQ(Subject(team.file, comment), "Update: New Comment:Title: 'Plan',Project ID 'P-7'.");
  EXPECT_EQ(PendingSubject(team.file), "You need to review/sign a file:Title: 'Plan',Project ID 'P-7'.");
  // rfind with position 0 can only match at the very start, so this is a "begins with" test; the
  // same idiom is used further down.
  EXPECT_EQ(Body(team.file, "/w/r.SF").rfind("Signature File Path: /w/r.SF \r\n", 0), 0u);
  // An empty path drops the whole path line instead of leaving a label with nothing behind it.
  EXPECT_EQ(Body(team.file, "").find("Signature File Path"), std::string::npos);
  EXPECT_NE(Body(team.file, "").find("Signature file info.\r\n"), std::string::npos);

  // Nobody else with an address: nothing is sent.
  CSignatureFile alone;
  // Jo is the current user and Bo has no address, so the contact list ends up empty and the opener
  // must not be called.
  alone.m_SignatureList.push_back(team.jo->Clone());
  alone.m_SignatureList.push_back(Person("Bo Nil", "", false));
  CEmailSettings settings;
  settings.m_iRadioSettings = kEmailModeMailClient;
  EXPECT_FALSE(
      ComposeAndDeliver(settings, alone, team.jo.get(), comment, "", nullptr, [](const std::string&) {
        ADD_FAILURE();
        return true;
      }));
}

TEST(Notification, MailtoLinkByteForByte) {
  EXPECT_EQ(EscapeForMailto("a b&c\r\n"), "a%20b%26c%0D%0A");
  // The tilde is escaped too, although URL rules would let it through.
  EXPECT_EQ(EscapeForMailto("~{|}\x7f"), "%7E%7B%7C%7D%7F");
  EXPECT_EQ(EscapeForMailto("Az09-._'()*"), "Az09-._'()*");
  EXPECT_EQ(EscapeForMailto("\"<>%\\^[]`+$,@:;/!#?="),
            "%22%3C%3E%25%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%2F%21%23%3F%3D");
  // Bytes above 0x7F must be formatted as unsigned values, or a signed char would be
  // sign-extended; 0x01 needs its leading zero to keep two digits.
  EXPECT_EQ(EscapeForMailto("\xe9\x80\x01"), "%E9%80%01");

  mailtest::CLineLog log;
  std::vector<std::string> links;
  auto open = [&](const std::string& url) {
    links.push_back(url);
    return true;
  };
  // Five of the seven addresses contain a character that would change the link's structure or its
  // decoding: a question mark, a space, a percent sign, an ampersand and a line break. Each is
  // left out, while the other two still share one link.
  EXPECT_TRUE(OpenMailClient({"kim@example.org", "x@y.org?bcc=evil@z.org", "a b@c.org", "p%40@q.org",
                              "r&s@t.org", "u@v.org\r\nBcc: w@x.org", "ann@example.org"},
                             "Hi there", "Line 1\r\nLine 2", &log, open));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0],
            "mailto:kim@example.org,ann@example.org?subject=Hi%20there&body=Line%201%0D%0ALine%202");
  EXPECT_EQ(std::count_if(log.m_Lines.begin(), log.m_Lines.end(),
                          [](const std::string& l) { return l.find("is left out") != std::string::npos; }),
            5);
  EXPECT_EQ(log.m_Lines.back(), "Creating email to be send by local Software (outlook)");
  // An address with a line break must not split a log entry. This holds for the lines of this
  // call; the mode 1 text of ComposeAndDeliver contains a line break of its own.
  for (const std::string& line : log.m_Lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// Mode 2 with a real server: one general message to each contact, then the review request to the
// one still waited for; the current user receives a copy of each.
TEST(Notification, SmtpDeliveryReadBackWithPythonEmail) {
  mailtest::CTestSmtpServer sink;
  ASSERT_TRUE(sink.Start(mailtest::CSmtpServerSetup::Sink()));
  STeam team;
  team.file.m_sProjectID = "P-7";
  CEmailSettings settings;
  settings.m_iRadioSettings = kEmailModeSmtpFirst;
  settings.m_sSMTPAddress = sink.Address();
  settings.m_sFromEmail = "quillora@example.org";
  settings.m_sFromName = "Quillora";
  mailtest::CLineLog log;
  const SEvents events{true, false, true};
  ASSERT_TRUE(ComposeAndDeliver(settings, team.file, team.jo.get(), events, "/w/r.SF", &log,
                                [](const std::string&) {
                                  ADD_FAILURE() << "no fallback";
                                  return false;
                                }))
      << log.All();
  // Two contacts get the general message and Kim alone the review request: 2 + 1 = 3.
  ASSERT_EQ(sink.MessageCount(), 3);
  struct Expected {
    const char* to;
    const char* subject;
  } expected[] = {
      {"kim@example.org", "Update: New Comment,Signature needed:Title: 'Plan',Project ID 'P-7'."},
      {"ann@example.org", "Update: New Comment,Signature needed:Title: 'Plan',Project ID 'P-7'."},
      {"kim@example.org", "You need to review/sign a file:Title: 'Plan',Project ID 'P-7'."},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    mailtest::CReceived m;
    // The server numbers its messages from 1, the table from 0.
    ASSERT_TRUE(sink.Received(i + 1, m));
    // Jo's copy travels as a second recipient of the same message, so it does not raise the
    // message count.
    EXPECT_EQ(m.m_Recipients, Strings({expected[i].to, "jo@example.org"}));
    EXPECT_EQ(m.Header("Subject"), expected[i].subject);
    EXPECT_EQ(m.m_sMailFrom, "quillora@example.org");
    ASSERT_EQ(m.m_Parts.size(), 1u);
    EXPECT_EQ(m.m_Parts[0].m_sType, "text/plain");
    EXPECT_EQ(m.m_Parts[0].m_sData.rfind("Signature File Path: /w/r.SF \r\n", 0), 0u) << m.m_Parts[0].m_sData;
    EXPECT_NE(m.m_Parts[0].m_sData.find("Signature file info."), std::string::npos);
    EXPECT_EQ(m.m_nDefects, 0);
  }
  // One log line names both contacts, although each receives a separate message.
  EXPECT_EQ(log.m_Lines[0], "Sending an Email to kim@example.org,ann@example.org using SMTP.");
  EXPECT_NE(log.All().find("Sending Test Email to kim@example.org."), std::string::npos);
}

// No server: mode 2 falls back to the mail program (both links), mode 3 does not; a bad port is
// named in the log; a failed first link stops the second.
TEST(Notification, FallbackAndFailures) {
  STeam team;
  const SEvents events{false, true, false};
  struct Case {
    const char* name;
    int mode;
    std::string server;
    // The mail program's scripted answers, one for each link in turn.
    std::vector<bool> opens;
    bool result;
    size_t links;
    // Must equal one complete log line; a partial match does not count.
    const char* line;
  } cases[] = {
      {"mode 2, no server",
       kEmailModeSmtpFirst,
       "127.0.0.1:" + std::to_string(ClosedPort()),
       {true, true},
       true,
       2,
       "Could not Connect to SMTP Server"},
      {"mode 2, bad port",
       kEmailModeSmtpFirst,
       "127.0.0.1:99999",
       {true, true},
       true,
       2,
       "Bad port number. Use the correct syntax example'smtp.example.com:25'."},
      {"mode 3, no server",
       kEmailModeSmtpOnly,
       "127.0.0.1:" + std::to_string(ClosedPort()),
       {},
       false,
       0,
       "Sending an Email tp kim@example.org,ann@example.org using SMTP."},
      {"mode 1, first link fails",
       kEmailModeMailClient,
       "",
       {false},
       false,
       1,
       "Creating an Email to be sent to 'kim@example.org,ann@example.org'\r\nPlease press review and press "
       "the send."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEmailSettings settings;
    settings.m_iRadioSettings = c.mode;
    settings.m_sSMTPAddress = c.server;
    // Each case consumes its own copy, because answers are popped from the front.
    std::deque<bool> opens(c.opens.begin(), c.opens.end());
    std::vector<std::string> links;
    mailtest::CLineLog log;
    EXPECT_EQ(ComposeAndDeliver(
                  settings, team.file, team.jo.get(), events, "", &log,
                  [&](const std::string& url) {
                    links.push_back(url);
                    // Once the answers run out a link counts as refused. In mode 3 the list is
                    // empty, and an unexpected link would also show up in the count.
                    bool ok = !opens.empty() && opens.front();
                    if (!opens.empty()) opens.pop_front();
                    return ok;
                  },
                  2000),
              c.result);
    EXPECT_EQ(links.size(), c.links);
    EXPECT_NE(std::find(log.m_Lines.begin(), log.m_Lines.end(), c.line), log.m_Lines.end()) << log.All();
    // With both links accepted, the second is the review request and goes to Kim alone, without
    // Ann.
    if (c.links == 2) {
      EXPECT_EQ(links[1].rfind("mailto:kim@example.org?subject=You%20need", 0), 0u);
    }
  }
}

class NotifyAfterSave : public DocumentFixture {};

// Jo signs a report in which Kim is waited for: the save is followed by the notification worker
// (code 14, events cleared). With the server gone the next save fails to notify (15) and keeps the
// events; the mail program's link reaches the person on the window's thread.
TEST_F(NotifyAfterSave, WorkerDeliversAndFailureKeepsTheEvents) {
  mailtest::CTestSmtpServer sink;
  ASSERT_TRUE(sink.Start(mailtest::CSmtpServerSetup::Sink()));
  auto jo = doc_test::MakeSigner("Jo Doe", "jo-pw");
  auto kim = doc_test::MakeSigner("Kim Lu", "kim-pw");
  jo->m_sEmail = "jo@example.org";
  kim->m_sEmail = "kim@example.org";
  const QString psi = Work("kim.PSI");
  {
    // The private parts are removed from a clone, so the file handed over as Kim's carries only
    // the public side and kim stays intact.
    auto copy = kim->Clone();
    copy->ClearPrivateKey();
    copy->m_pPrivateKeyBuff.clear();
    ASSERT_TRUE(records::WriteRecordFile(Local(psi), *copy, nullptr));
  }
  CEmailSettings settings;
  settings.m_iRadioSettings = kEmailModeSmtpFirst;
  settings.m_sSMTPAddress = sink.Address();
  settings.m_sFromEmail = "quillora@example.org";
  // Stored before the window exists: the controller is never handed these settings directly and
  // has to find them in the store.
  ASSERT_TRUE(settings.SaveEmailSettings(*m_pSettings));

  const QString doc = Work("report.doc");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Open reads it.
  std::ofstream(Local(doc)) << "the report";
  CDocumentController& w = NewWindow(jo.get());
  w.Open(doc, false);
  WaitForWorker();
  // Prompter answers must be queued before the call that asks for them, here AddSigner and later
  // Sign.
  m_prompter.openFiles = {psi};
  w.AddSigner();
  ASSERT_TRUE(w.Session().Events().bSignerRequested);
  ScriptSigning(true, "jo-pw");
  m_prompter.saveFiles = {Work("report.SF")};
  w.Sign(true);
  WaitForWorker();
  // Discards the prompts so far, so that the later call counts cover only what follows.
  m_prompter.calls.clear();
  EXPECT_NE(w.Log().Text().find("Sending Email Notifications.."), std::string::npos);
  EXPECT_FALSE(w.Session().Events().bSignerRequested || w.Session().Events().bSignatureAdded)
      << w.Log().Text();
  // Kim is the only contact, so there is one general message and one review request.
  ASSERT_EQ(sink.MessageCount(), 2);
  mailtest::CReceived m;
  ASSERT_TRUE(sink.Received(1, m));
  EXPECT_EQ(m.Header("Subject"), "Update: New Signature,Signature needed: Signature for 'report.doc'.");
  EXPECT_EQ(m.m_Recipients, Strings({"kim@example.org", "jo@example.org"}));
  EXPECT_EQ(w.StatusLine().Text().rfind("Signature is valid.", 0), 0u) << "validated after the notification";

  // The server is gone: mode 2 falls back to the mail program, which the person's system refuses.
  sink.Stop();
  m_prompter.comments.push_back([](SCommentsRequest& r) { r.sText += "ok"; });
  w.AddComments();
  // A single refusal is enough, since a failed first link stops the second.
  m_prompter.urls = {false};
  // The save itself succeeds even though the notification after it fails.
  ASSERT_TRUE(w.SaveInPlace(Work("report.SF")));
  WaitForWorker();
  const Strings calls = TakeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].rfind("url: mailto:kim@example.org?subject=Update%3A%20New%20Comment", 0), 0u)
      << calls[1];
  EXPECT_EQ(calls[2],
            "message: Error could not send Email Notification.\r\nClick on more info to get more info "
            "about this error.");
  EXPECT_TRUE(w.Session().Events().bCommentAdded) << "kept for the next save";

  // Closing with changes: saved and notified on the window's thread before the window goes; the
  // mail program takes the link this time.
  m_prompter.comments.push_back([](SCommentsRequest& r) { r.sText += "!"; });
  // Leaves an unsaved change again, so that closing has a question to ask.
  w.AddComments();
  m_prompter.cancellableQuestions = {IPrompter::EAnswer::Yes};
  m_prompter.urls = {true, true};  // the general message, then the review request to Kim
  // No wait for the worker follows, because saving and notifying must be finished when this
  // returns. The controller is still read afterwards, so it has to outlive the close.
  EXPECT_TRUE(w.RequestClose());
  EXPECT_FALSE(w.IsWorkerRunning());
  const Strings closing = TakeCalls();
  ASSERT_EQ(closing.size(), 4u) << ::testing::PrintToString(closing);
  EXPECT_EQ(closing[2].rfind("url: mailto:kim@example.org?subject=Update%3A%20New%20Comment", 0), 0u);
  EXPECT_EQ(closing[3].rfind("url: mailto:kim@example.org?subject=You%20need%20to%20review%2Fsign", 0), 0u);
  EXPECT_FALSE(w.Session().Events().bCommentAdded);
}

}  // namespace
