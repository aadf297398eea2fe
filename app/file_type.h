// Registration of the signed-file type with the desktop: a shared-mime-info type whose globs are
// the extension in upper and lower case, and a .desktop entry that opens it with this program.
#pragma once

#include <QString>

namespace filetype {

// The MIME type name for a type name: "SignatureFile" gives "application/x-quillora-signaturefile".
QString MimeTypeName(const QString& typeName);
// True when the MIME database knows a type for files with this extension (dots and blanks removed).
bool IsExtensionRegistered(const QString& extension);
// Writes the MIME package and the .desktop entry under $XDG_DATA_HOME (each file all-or-nothing)
// and refreshes the caches when the tools exist. False for an empty extension or type name, or
// when the MIME package cannot be written.
bool RegisterExtension(const QString& extension, const QString& typeName, const QString& programPath);
// Exec= value of a .desktop entry running program with one file: the path quoted and escaped.
QString DesktopExecLine(const QString& programPath);

}  // namespace filetype
