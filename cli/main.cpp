/*
 * Picks the command named by the first argument and hands it the remaining ones; its return value
 * becomes the exit status. The commands come from cli::Registry(), which static registrar objects
 * fill before main() starts, so there is no list to maintain here. The same registry supplies the
 * help text.
 */
#include <algorithm>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "records/record_stream.h"

#ifndef QUILLORA_VERSION
#define QUILLORA_VERSION "unknown"
#endif

namespace {

void PrintUsage(std::ostream& out) {
  // Works on a copy, so sorting leaves the registry itself alone. Registration order across source
  // files is not fixed by the language; sorting by name keeps the help stable.
  auto commands = cli::Registry();
  std::sort(commands.begin(), commands.end(),
            [](const cli::Command& a, const cli::Command& b) { return std::string(a.name) < b.name; });
  out << "Usage: quillora-cli COMMAND [OPTIONS]\n\n"
         "Signs files and checks signed files (*.SF) from scripts.\n\n"
         "Commands:\n";
  for (const auto& c : commands) {
    std::string name = c.name;
    // Pads names to 18 columns: "hash" gets 14 spaces. A name of 18 or more gets one, which also
    // keeps the subtraction from wrapping round.
    out << "  " << name << std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') << c.summary << "\n";
  }
  out << "\n"
         "  -h, --help     display this help and exit\n"
         "      --version  output version information and exit\n"
         "\n'quillora-cli COMMAND --help' describes a command.\n"
         "Exit status: 0 success or valid, 1 not valid or refused, 2 bad usage or unreadable input,\n"
         "3 (verify) every signature valid but the document not checked, 4 another program was editing\n"
         "the signed file and nothing was changed (it waits QUILLORA_EDIT_LOCK_WAIT seconds, default 20,\n"
         "first).\n"
         "A password file (--password-file F) holds at most 4096 bytes. No output is written over a\n"
         "device, a FIFO, a folder, a read-only file or a file the command reads: exit status 2, and\n"
         "nothing changes.\n";
}

}  // namespace

int main(int argc, char** argv) {
  records::PinLocalTimeZone();
  if (argc < 2) {
    PrintUsage(std::cerr);
    return cli::kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(std::cout);
    return cli::kExitOk;
  }
  if (name == "--version") {
    std::cout << "quillora-cli (Quillora) " QUILLORA_VERSION "\n";
    return cli::kExitOk;
  }
  for (const auto& c : cli::Registry()) {
    // With no further arguments, argv + 2 equals argv + argc and the list is empty.
    if (name == c.name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  return cli::Fail(cli::kExitUsage, "unknown command '" + name + "' (see 'quillora-cli --help')");
}
