/*
 * Turns the argument list into one SCommandLine in a single pass from left to right. Help, version
 * and the first error return at once, so later arguments go unread, while the hidden switches fill
 * their fields and the loop goes on. What is left over becomes the file, and a second operand is
 * an error.
 */
#include "app/command_line.h"

SCommandLine ParseCommandLine(const QStringList& arguments) {
  SCommandLine result;
  bool options = true;
  for (const QString& arg : arguments) {
    // A lone "-" has size 1 and so counts as a file, as does whatever follows "--".
    if (options && arg.startsWith('-') && arg.size() > 1) {
      if (arg == "--") {
        options = false;
        continue;
      }
      if (arg == "--help" || arg == "-h") {
        result.action = SCommandLine::EAction::Help;
        return result;
      }
      if (arg == "--version") {
        result.action = SCommandLine::EAction::Version;
        return result;
      }
      if (arg.startsWith("--show-dialog=")) {
        // 14 is the length of "--show-dialog=", so "--show-dialog=3" gives 3. Text that is no
        // number gives 0, which still counts as set because unset is -1.
        result.showDialog = arg.mid(14).toInt();
        continue;
      }
      if (arg.startsWith("--show-page=")) {
        result.showPage = arg.mid(12).toInt();
        continue;
      }
      // "--Install" falls through to the operand code below and takes the one file slot.
      if (arg != "--Install") {
        result.action = SCommandLine::EAction::Error;
        result.error = "unrecognized option '" + arg + "'";
        return result;
      }
    }
    if (!result.file.isEmpty()) {
      result.action = SCommandLine::EAction::Error;
      result.error = "extra operand '" + arg + "'";
      return result;
    }
    result.file = arg;
  }
  return result;
}

QString CommandLineHelp() {
  return QStringLiteral(
      "Usage: quillora [OPTION]... [FILE]\n"
      "Sign files and check signed files (*.SF).\n"
      "\n"
      "Opens the main window. FILE, when given, opens after start-up: a signed file (*.SF) for\n"
      "review and signing, any other file to be signed as a new signed file. A private signature\n"
      "(*.SIG) and a company certificate (*.QVT) in the program's folder, or else in\n"
      "$XDG_DATA_HOME/Quillora, are loaded at start-up.\n"
      "\n"
      "  -h, --help     display this help and exit\n"
      "      --version  output version information and exit\n"
      "  --             end the options: the next argument is FILE even when it starts with '-'\n"
      "\n"
      "Qt's own options, such as -platform and -style, are understood as well.\n"
      "Exit status: 0 when the main window was closed, 2 for a bad command line.\n");
}
