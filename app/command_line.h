// The program's command line, in the GNU manner: options first, "--" ends them, then the file.
#pragma once

#include <QString>
#include <QStringList>

struct SCommandLine {
  enum class EAction { Run, Help, Version, Error };
  EAction action = EAction::Run;
  // The file to open after start-up; the installer's "--Install" passes through as it is.
  QString file;
  // Hidden switches for looking at screens directly.
  int showDialog = -1;
  int showPage = -1;
  // For Error: what was wrong, without the program name.
  QString error;
};

// Parses the arguments that follow the program name (Qt's own options already taken out).
SCommandLine ParseCommandLine(const QStringList& arguments);
// The --help text.
QString CommandLineHelp();
