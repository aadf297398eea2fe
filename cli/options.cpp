/*
 * Sorts a command's arguments into positionals, flags and options with values, guided by the rules
 * the command passes in. ParseOrExit is the usual way in: it runs Parse, prints the error or the
 * help text, and tells the caller whether to go on. Has and Value then read what Parse stored, so
 * they mean something only after it has succeeded.
 */
#include "cli/options.h"

#include <algorithm>
#include <iostream>

#include "cli/command.h"

namespace cli {

namespace {
bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

bool CParsedOptions::Parse(const std::vector<std::string>& args, const OptionRules& rules,
                           std::string& error) {
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!onlyPositional && (a == "--help" || a == "-h")) {
      m_bHelp = true;
      return true;
    }
    if (!onlyPositional && a == "--") {
      onlyPositional = true;
      continue;
    }
    // "-" alone is a positional (standard input) and so is anything not starting with "--".
    if (onlyPositional || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      m_positional.push_back(a);
      continue;
    }
    std::string name = a;
    std::string value;
    bool inlineValue = false;
    size_t eq = a.find('=');
    // Splits at the first '=', so "--out=a=b" gives the value "a=b".
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    if (Contains(rules.valueOptions, name)) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          error = "option " + name + " needs a value";
          return false;
        }
        // The next word is taken whatever it looks like: "--out --public" makes "--public" the
        // value of --out.
        value = args[++i];
      }
      if (m_values.count(name)) {
        error = "option " + name + " given twice";
        return false;
      }
      m_values[name] = value;
    } else if (Contains(rules.flags, name)) {
      if (inlineValue) {
        error = "option " + name + " takes no value";
        return false;
      }
      // A repeated flag is harmless, unlike a repeated value option, where the two values could
      // differ.
      m_flags.insert(name);
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  if (m_positional.size() < rules.minPositional) {
    error = "missing argument";
    return false;
  }
  if (m_positional.size() > rules.maxPositional) {
    // The index maxPositional is the first surplus word: with a maximum of 1 and two words, the
    // second is named.
    error = "unexpected argument '" + m_positional[rules.maxPositional] + "'";
    return false;
  }
  return true;
}

bool CParsedOptions::Has(const std::string& option) const {
  return m_flags.count(option) > 0 || m_values.count(option) > 0;
}

std::string CParsedOptions::Value(const std::string& option, const std::string& fallback) const {
  auto it = m_values.find(option);
  return it == m_values.end() ? fallback : it->second;
}

int ParseOrExit(const std::vector<std::string>& args, const OptionRules& rules, const char* usage,
                CParsedOptions& options) {
  std::string error;
  if (!options.Parse(args, rules, error)) {
    Fail(kExitUsage, error + " (see --help)");
    return kExitUsage;
  }
  if (options.HelpRequested()) {
    std::cout << usage;
    return kExitOk;
  }
  // Help returns kExitOk, which is 0, so "go on" needs a negative value and callers must test for
  // rc >= 0.
  return -1;
}

}  // namespace cli
