// What every quillora-cli command shares: the registry, error lines and password files.
#include <fstream>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "crypto/secure_wipe.h"

namespace cli {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

int Fail(int code, const std::string& message) {
  std::cerr << "quillora-cli: " << message << "\n";
  return code;
}

bool ReadPasswordFile(const std::string& path, std::string& password) {
  // At most one byte more than a password file may hold is read, whatever the file is (/dev/zero,
  // a large file named by mistake).
  std::string text(kLargestPasswordFile + 1, '\0');
  std::streamsize got = 0;
  bool readable = true;
  if (path == "-") {
    std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
    got = std::cin.gcount();
    readable = !std::cin.bad();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    got = in.gcount();
    readable = in.good() || in.eof();
  }
  text.resize(static_cast<size_t>(got));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  const bool fits = text.size() <= kLargestPasswordFile;
  if (readable && fits) {
    password.swap(text);
  } else {
    Fail(kExitUsage, !readable ? "cannot read password file '" + path + "'"
                               : "password file '" + path + "' is larger than a password can be (at most " +
                                     std::to_string(kLargestPasswordFile) + " bytes)");
  }
  SecureWipe(text.data(), text.size());
  return readable && fits;
}

}  // namespace cli
