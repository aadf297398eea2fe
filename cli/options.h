// Command-line parsing shared by the record commands of quillora-cli: positional arguments, options
// with a value ("--out FILE" or "--out=FILE") and flags, checked against what the command accepts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct OptionRules {
  std::vector<std::string> valueOptions;  // e.g. "--out"
  std::vector<std::string> flags;         // e.g. "--json"
  size_t minPositional = 0;
  size_t maxPositional = 0;
};

class CParsedOptions {
 public:
  // Parses args against rules. On a usage error returns false with the message in error.
  // "--help" anywhere sets HelpRequested() and stops the checks.
  bool Parse(const std::vector<std::string>& args, const OptionRules& rules, std::string& error);

  bool HelpRequested() const { return m_bHelp; }
  bool Has(const std::string& option) const;
  std::string Value(const std::string& option, const std::string& fallback = "") const;
  const std::vector<std::string>& Positional() const { return m_positional; }

 private:
  bool m_bHelp = false;
  std::map<std::string, std::string> m_values;
  std::set<std::string> m_flags;
  std::vector<std::string> m_positional;
};

// Parses, prints the help text on --help (exit 0) or the error plus a hint on stderr (exit 2).
// Returns -1 when the command should go on.
int ParseOrExit(const std::vector<std::string>& args, const OptionRules& rules, const char* usage,
                CParsedOptions& options);

}  // namespace cli
