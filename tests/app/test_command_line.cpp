// The program's command line: GNU options, "--" before a file named like an option, the
// installer's flag passed through, and what is refused.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

using EAction = SCommandLine::EAction;

// The rows fix the edges of the rules: a lone "-" is a file, "--" ends the options so that a
// second one is an operand, "--Install" passes where "--install" is refused, and "--version" wins
// over an unknown option after it.
TEST(CommandLine, ParsesOptionsAndTheFile) {
  const struct {
    QStringList args;
    EAction action;
    QString file;
    QString error;
  } cases[] = {
      {{}, EAction::Run, "", ""},
      {{"report.SF"}, EAction::Run, "report.SF", ""},
      {{"--", "-report.SF"}, EAction::Run, "-report.SF", ""},
      {{"--", "--help"}, EAction::Run, "--help", ""},
      {{"-"}, EAction::Run, "-", ""},
      {{"--Install"}, EAction::Run, "--Install", ""},
      {{"\"--Install\""}, EAction::Run, "\"--Install\"", ""},
      {{"report.SF", "--help"}, EAction::Help, "", ""},
      {{"-h"}, EAction::Help, "", ""},
      {{"--version", "--bogus"}, EAction::Version, "", ""},
      {{"-report.SF"}, EAction::Error, "", "unrecognized option '-report.SF'"},
      {{"--install"}, EAction::Error, "", "unrecognized option '--install'"},
      {{"a.SF", "b.SF"}, EAction::Error, "", "extra operand 'b.SF'"},
      {{"--", "a.SF", "--"}, EAction::Error, "", "extra operand '--'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const SCommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    // The file counts only when the program is to run; "report.SF --help" leaves it unchecked.
    if (c.action == EAction::Run) {
      EXPECT_EQ(line.file, c.file);
    }
    EXPECT_EQ(line.error, c.error);
  }

  // Values follow the equals sign and arrive as integers, and the file is still found after the
  // options.
  const SCommandLine screens = ParseCommandLine({"--show-page=2", "--show-dialog=3", "x.SF"});
  EXPECT_EQ(screens.action, EAction::Run);
  EXPECT_EQ(screens.showPage, 2);
  EXPECT_EQ(screens.showDialog, 3);
  EXPECT_EQ(screens.file, "x.SF");
  EXPECT_TRUE(CommandLineHelp().startsWith("Usage: quillora [OPTION]... [FILE]\n"));
}

}  // namespace
