// Test vectors kept as data: tests/data/<name>.vec holds blocks of "Key = value" lines separated
// by blank lines; '#' starts a comment line. Values are taken as written (trimmed), so a text
// vector keeps its spaces inside and an empty value is the empty string.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vectors {

using Vector = std::map<std::string, std::string>;

inline std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Every vector of tests/data/<name>.vec; a file that cannot be read fails the calling test.
inline std::vector<Vector> Load(const std::string& name) {
  std::vector<Vector> out;
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/tests/data/" + name + ".vec");
  EXPECT_TRUE(in.good()) << "cannot read tests/data/" << name << ".vec";
  Vector current;
  std::string line;
  auto close = [&] {
    if (!current.empty()) out.push_back(current);
    current.clear();
  };
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty()) {
      close();
      continue;
    }
    if (t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << name << ".vec: not a Key = value line: " << t;
      continue;
    }
    current[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
  close();
  EXPECT_FALSE(out.empty()) << name << ".vec has no vectors";
  return out;
}

inline std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace vectors
