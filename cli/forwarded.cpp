// The commands that need large libraries, the PDF report (Qt) and the test message (TLS), run in
// the companion program quillora-cli-extra, so that every other command starts without loading
// them. Here each of them only finds that program and lets it take over the process: arguments,
// output and exit status pass unchanged.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"

#ifndef QUILLORA_EXTRA_PROGRAM
#define QUILLORA_EXTRA_PROGRAM "quillora-cli-extra"
#endif
#ifndef QUILLORA_LIBEXEC_FROM_BIN
#define QUILLORA_LIBEXEC_FROM_BIN "../libexec/quillora"
#endif

namespace cli {
namespace {

std::string OwnFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Next to this program in a build tree; in the installed layout under libexec beside bin.
std::string ExtraProgram() {
  const std::string folder = OwnFolder();
  if (folder.empty()) return {};
  for (const std::string& candidate : {folder + "/" QUILLORA_EXTRA_PROGRAM,
                                       folder + "/" QUILLORA_LIBEXEC_FROM_BIN "/" QUILLORA_EXTRA_PROGRAM}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int Forward(const char* command, const std::vector<std::string>& args) {
  const std::string program = ExtraProgram();
  if (program.empty())
    return Fail(kExitUsage, std::string("'") + command +
                                "' needs the program '" QUILLORA_EXTRA_PROGRAM "', which is not installed");
  std::vector<std::string> words;
  words.reserve(args.size() + 2);
  words.push_back(QUILLORA_EXTRA_PROGRAM);
  words.push_back(command);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  return Fail(kExitUsage, "cannot start '" + program + "': " + std::strerror(errno));
}

#ifdef QUILLORA_CLI_REPORT
int Report(const std::vector<std::string>& args) { return Forward("report", args); }
#endif
int SendTestMail(const std::vector<std::string>& args) { return Forward("send-test-mail", args); }

}  // namespace
}  // namespace cli

#ifdef QUILLORA_CLI_REPORT
QUILLORA_CLI_COMMAND("report", cli::kReportSummary, cli::Report);
#endif
QUILLORA_CLI_COMMAND("send-test-mail", cli::kSendTestMailSummary, cli::SendTestMail);
