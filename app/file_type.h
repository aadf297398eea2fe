// Registration of the signed-file type with the desktop: a shared-mime-info type whose globs are
// the extension in upper and lower case, and a .desktop entry that opens it with this program.
//
// An installed program finds the type and its entry in the system's data folders, where the
// package put them; it then writes nothing per user and removes the per-user copies that a run
// from a build folder wrote earlier, since those would outrank the system's files.
#pragma once

#include <QString>

namespace filetype {

// The program's desktop id: the name of its .desktop entry, MIME package, icon and metainfo.
inline constexpr char kAppId[] = "example.quillora.Quillora";

// The MIME type name for a type name: "SignatureFile" gives "application/x-quillora-signaturefile".
QString MimeTypeName(const QString& typeName);
// True when the MIME database knows a type for files with this extension (dots and blanks removed).
bool IsExtensionRegistered(const QString& extension);
// The data folder holding the program's installed MIME package and .desktop entry, when the
// program runs from the bin folder beside it and that data folder is one the desktop searches
// ($XDG_DATA_HOME or $XDG_DATA_DIRS); empty otherwise, as for a program in its build folder.
QString InstalledDataDir(const QString& programPath);
// From a build folder: writes the MIME package and the .desktop entry under $XDG_DATA_HOME (each
// file all-or-nothing). Installed (InstalledDataDir not empty): writes nothing and removes the
// per-user copies written earlier. Either way refreshes the per-user caches when the tools exist.
// False for an empty extension or type name, or when the MIME package cannot be written.
bool RegisterExtension(const QString& extension, const QString& typeName, const QString& programPath);
// Removes the per-user MIME package and .desktop entry that RegisterExtension wrote, under the
// current and the older file names; files it did not write are left alone. Returns how many went.
int RemoveUserRegistration();
// Exec= value of a .desktop entry running program with one file: the path quoted and escaped.
QString DesktopExecLine(const QString& programPath);

}  // namespace filetype
