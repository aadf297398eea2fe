// quillora-cli send-test-mail: the settings screen's "Test Connection" from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "mail/email_settings.h"

namespace {

// Writes each log line to standard output as it comes.
class CPrintLog : public ILogSink {
 public:
  void AppendLine(const std::string& text) override { Print(text); }
  // A replaced line is printed as a further line, since text already written to a stream cannot be
  // taken back; successive progress states therefore appear one below the other.
  void ReplaceLastLine(const std::string& text) override { Print(text); }
  // Never asks the sender to stop: the run ends when SendTestMessage returns.
  bool KeepRunning() const override { return true; }

 private:
  // Takes a copy because it edits the text. "250-a\r\n250 b\r\n" first loses its trailing CR LF,
  // then the inner CR, and comes out as two lines.
  static void Print(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A server's reply of several lines comes as one entry with CR LF inside.
    for (size_t pos; (pos = text.find('\r')) != std::string::npos;) text.erase(pos, 1);
    // The flush makes each step visible at once, even when the output goes to a pipe and the next
    // step has to wait for the server.
    std::cout << text << "\n" << std::flush;
  }
};

const char kUsage[] =
    "Usage: quillora-cli send-test-mail --server HOST[:PORT] --from ADDRESS [--from-name NAME]\n"
    "                                   --to ADDRESS [--user NAME --password-file F] [--hello NAME]\n"
    "                                   [--ca-file F] [--allow-plain-auth]\n\n"
    "Sends the test message of the e-mail settings through an SMTP server and prints the log. The\n"
    "connection is encrypted with STARTTLS whenever the server offers it (TLS from the start on port\n"
    "465); the server's certificate must be trusted by the system or by the PEM file given with\n"
    "--ca-file, and be made out to the server's name. The password is read from the file F ('-' for\n"
    "standard input) and is only sent over an encrypted connection, unless --allow-plain-auth.\n"
    "Exit status: 0 when the server accepted the message, 1 when it did not, 2 on bad usage.\n";

// Collects the arguments into the settings, checks them and only then reads the password and
// sends. When an option is repeated, the last value wins.
int SendTestMail(const std::vector<std::string>& args) {
  CEmailSettings values;
  values.m_iRadioSettings = kEmailModeSmtpOnly;
  std::string passwordFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return cli::kExitOk;
    }
    if (a == "--allow-plain-auth") {
      values.m_bAllowPlainAuth = true;
      continue;
    }
    // Every option other than the ones above takes a value. This is tested before the name is
    // looked at, so an unknown option at the very end is reported as missing its value.
    if (i + 1 >= args.size()) return cli::Fail(cli::kExitUsage, "missing value after '" + a + "'\n" + kUsage);
    // The next argument is taken whatever it looks like: in "--from --to", the text "--to" becomes
    // the sender's address.
    const std::string& v = args[++i];
    if (a == "--server") {
      // Stored as typed, with the port if there is one; HOST:PORT is not split here.
      values.m_sSMTPAddress = v;
    } else if (a == "--from") {
      values.m_sFromEmail = v;
    } else if (a == "--from-name") {
      values.m_sFromName = v;
    } else if (a == "--to") {
      values.m_sEmailTo = v;
    } else if (a == "--user") {
      values.m_sSMTPUserName = v;
    } else if (a == "--password-file") {
      passwordFile = v;
    } else if (a == "--ca-file") {
      values.m_sSMTPCaFile = v;
    } else if (a == "--hello") {
      values.m_sCustomHello = v;
    } else {
      return cli::Fail(cli::kExitUsage, "unknown option '" + a + "'\n" + kUsage);
    }
  }
  if (values.m_sSMTPAddress.empty() || values.m_sFromEmail.empty() || values.m_sEmailTo.empty())
    return cli::Fail(cli::kExitUsage, std::string("--server, --from and --to are required\n") + kUsage);
  // Only the path was kept during parsing, so the password is not read when the command line turns
  // out to be wrong.
  if (!passwordFile.empty() && !cli::ReadPasswordFile(passwordFile, values.m_sSMTPPassword))
    return cli::kExitUsage;
  // The size is in bytes, and a name of exactly kMaxHelloName bytes still passes.
  if (values.m_sCustomHello.size() > static_cast<size_t>(CEmailSettings::kMaxHelloName))
    return cli::Fail(cli::kExitUsage, "the greeting name has more than 64 characters");
  CPrintLog log;
  // A message that was not accepted gives kExitRefused, which lets a script tell it from bad
  // usage.
  return SendTestMessage(values, &log) ? cli::kExitOk : cli::kExitRefused;
}

}  // namespace

QUILLORA_CLI_COMMAND("send-test-mail", cli::kSendTestMailSummary, SendTestMail);
