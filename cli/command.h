// Command registry of quillora-cli. Each command file registers its commands with
// QUILLORA_CLI_COMMAND; main() dispatches on the first argument.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Exit codes shared by every command.
constexpr int kExitOk = 0;             // success, or valid
constexpr int kExitRefused = 1;        // not valid, or refused
constexpr int kExitUsage = 2;          // bad usage or unreadable input
constexpr int kExitNotChecked = 3;     // verify: every signature valid, but the document was not checked
constexpr int kExitBusy = 4;           // another program was editing the signed file; nothing changed
constexpr int kExitDemonstration = 5;  // verify: every signature valid, but one is a demonstration signature

// Commands of the companion program quillora-cli-extra (see forwarded.cpp); quillora-cli lists
// them with the same words.
constexpr const char* kReportSummary = "write the printed signature report of a signed file (*.SF) as PDF";
constexpr const char* kSendTestMailSummary = "send the e-mail settings' test message through an SMTP server";

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* summary;
  CommandFn run;
};

std::vector<Command>& Registry();

struct Registrar {
  Registrar(const char* name, const char* summary, CommandFn run) {
    Registry().push_back({name, summary, run});
  }
};

// Prints "quillora-cli: <message>" on standard error and returns code.
int Fail(int code, const std::string& message);

// The most a password file may hold (a trailing line break aside): far more than any password.
constexpr size_t kLargestPasswordFile = 4096;
// Reads a password from a file, or from standard input for "-"; strips one trailing newline.
// Returns false (and prints the error) when it cannot be read or holds more than
// kLargestPasswordFile bytes (no more than that is read).
bool ReadPasswordFile(const std::string& path, std::string& password);

}  // namespace cli

#define QUILLORA_CLI_CONCAT2(a, b) a##b
#define QUILLORA_CLI_CONCAT(a, b) QUILLORA_CLI_CONCAT2(a, b)
#define QUILLORA_CLI_COMMAND(name, summary, fn) \
  static ::cli::Registrar QUILLORA_CLI_CONCAT(cliRegistrar_, __LINE__)(name, summary, fn)
