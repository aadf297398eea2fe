// Test vectors kept as data: tests/data/<name>.vec holds blocks of "Key = value" lines separated
// by blank lines; '#' starts a comment line. Values are taken as written (trimmed), so a text
// vector keeps its spaces inside and an empty value is the empty string. An indented line
// continues the value above it (long hex values are wrapped that way); Text() reads the escapes
// \r, \n, \\ and \xNN of a text value.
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
  std::string line, lastKey;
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
    if ((line[0] == ' ' || line[0] == '\t') && !lastKey.empty() && !current.empty()) {
      current[lastKey] += t;
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << name << ".vec: not a Key = value line: " << t;
      continue;
    }
    lastKey = Trim(t.substr(0, eq));
    current[lastKey] = Trim(t.substr(eq + 1));
  }
  close();
  EXPECT_FALSE(out.empty()) << name << ".vec has no vectors";
  return out;
}

// Hex digits to bytes; spaces between them are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != ' ' && c != '\t') hex += c;
  EXPECT_EQ(hex.size() % 2, 0u) << "odd number of hex digits: " << text.substr(0, 40);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string Text(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    if (c == 'x' && i + 2 < value.size()) {
      out += static_cast<char>(std::stoul(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
  }
  return out;
}

}  // namespace vectors
