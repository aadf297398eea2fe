// What every quillora-cli command shares: the registry, error lines and password files.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/command.h"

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
  std::stringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Fail(kExitUsage, "cannot read password file '" + path + "'");
      return false;
    }
    text << in.rdbuf();
  }
  password = text.str();
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

}  // namespace cli
