#include "app/file_type.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

// Where the data folder lies from the bin folder of an installation; the build sets it from its
// install layout.
#ifndef QUILLORA_DATA_FROM_BIN
#define QUILLORA_DATA_FROM_BIN "../share"
#endif

namespace filetype {
namespace {

QString DataHome() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/share";
  return base;
}

// Data folders the desktop searches after $XDG_DATA_HOME, by the XDG base directory rules.
QStringList DataDirs() {
  QStringList dirs;
  for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(dir)) dirs << dir;
  }
  if (dirs.isEmpty())
    dirs << "/usr/local/share"
         << "/usr/share";
  return dirs;
}

// Every per-user file this program writes carries this line, so that only those are removed.
constexpr char kWrittenMark[] = "Written by Quillora at start-up for this user";
// Earlier versions named their files after the type ("quillora-signaturefile") and wrote no mark;
// these lines identify their output.
constexpr char kOlderDesktopMark[] = "\nComment=Quillora - sign and encrypt any file.\n";
constexpr char kOlderMimeMark[] = "<mime-type type=\"application/x-quillora-";

QString Squeeze(QString text, bool dots) {
  text.remove(QLatin1Char(' '));
  if (dots) text.remove(QLatin1Char('.'));
  return text;
}

QString XmlEscape(QString s) {
  s.replace('&', "&amp;");
  s.replace('<', "&lt;");
  s.replace('>', "&gt;");
  s.replace('"', "&quot;");
  return s;
}

bool WriteWhole(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

void RunIfPresent(const QString& tool, const QStringList& args) {
  const QString exe = QStandardPaths::findExecutable(tool);
  if (exe.isEmpty()) return;
  QProcess process;
  process.setProgram(exe);
  process.setArguments(args);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start();
  process.waitForFinished(15000);
}

// Removes the file when its first 64 KiB hold the mark; true when it went.
bool RemoveIfMarked(const QString& path, const char* mark) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const bool ours = file.read(64 * 1024).contains(mark);
  file.close();
  return ours && file.remove();
}

// Per-user files of this program: the older type-named ones always, the current ones on request.
int RemoveOwnFiles(bool current) {
  const QString dataHome = DataHome();
  int removed = 0;
  const struct {
    QString folder;
    QString suffix;
    const char* olderMark;
  } kinds[] = {{dataHome + "/mime/packages", ".xml", kOlderMimeMark},
               {dataHome + "/applications", ".desktop", kOlderDesktopMark}};
  for (const auto& kind : kinds) {
    QDir dir(kind.folder);
    for (const QString& name : dir.entryList({"quillora-*" + kind.suffix}, QDir::Files)) {
      if (RemoveIfMarked(dir.filePath(name), kind.olderMark)) ++removed;
    }
    if (current && RemoveIfMarked(dir.filePath(kAppId + kind.suffix), kWrittenMark)) ++removed;
  }
  return removed;
}

void RefreshUserCaches() {
  const QString dataHome = DataHome();
  if (QDir(dataHome + "/mime").exists()) RunIfPresent("update-mime-database", {dataHome + "/mime"});
  if (QDir(dataHome + "/applications").exists()) {
    RunIfPresent("update-desktop-database", {dataHome + "/applications"});
  }
}

}  // namespace

QString MimeTypeName(const QString& typeName) {
  return QStringLiteral("application/x-quillora-") + Squeeze(typeName, false).toLower();
}

bool IsExtensionRegistered(const QString& extension) {
  const QString ext = Squeeze(extension, true);
  if (ext.isEmpty()) return false;
  // Our own package counts at once; the database may pick up a new package only on its next check.
  QDir packages(DataHome() + "/mime/packages");
  for (const QString& file :
       packages.entryList({kAppId + QStringLiteral(".xml"), "quillora-*.xml"}, QDir::Files)) {
    QFile xml(packages.filePath(file));
    if (xml.open(QIODevice::ReadOnly) &&
        xml.readAll().contains(("pattern=\"*." + ext.toUpper() + "\"").toUtf8())) {
      return true;
    }
  }
  QMimeDatabase db;
  const QString upper = "*." + ext.toUpper();
  const QString lower = "*." + ext.toLower();
  for (const QMimeType& type : db.mimeTypesForFileName("file." + ext)) {
    for (const QString& glob : type.globPatterns()) {
      if (glob == upper || glob == lower) return true;
    }
  }
  return false;
}

QString DesktopExecLine(const QString& programPath) {
  QString quoted;
  for (QChar c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // Inside a desktop entry's value a backslash is itself escaped once more.
  quoted.replace("\\", "\\\\");
  // A percent sign is a field code unless doubled.
  quoted.replace("%", "%%");
  return "\"" + quoted + "\" %f";
}

QString InstalledDataDir(const QString& programPath) {
  const QString bin = QFileInfo(programPath).absolutePath();
  QString data = QFileInfo(bin + "/" QUILLORA_DATA_FROM_BIN).canonicalFilePath();
  if (data.isEmpty()) return {};
  const QString id = QString::fromLatin1(kAppId);
  if (!QFileInfo::exists(data + "/mime/packages/" + id + ".xml") ||
      !QFileInfo::exists(data + "/applications/" + id + ".desktop")) {
    return {};
  }
  // An installation under the user's own data folder (a prefix of ~/.local) counts too: its files
  // carry no mark, so nothing of it is removed.
  for (const QString& dir : QStringList{DataHome()} + DataDirs()) {
    if (QFileInfo(dir).canonicalFilePath() == data) return data;
  }
  return {};
}

int RemoveUserRegistration() { return RemoveOwnFiles(true); }

bool RegisterExtension(const QString& extension, const QString& typeName, const QString& programPath) {
  const QString ext = Squeeze(extension, true);
  const QString type = Squeeze(typeName, false);
  if (ext.isEmpty() || type.isEmpty()) return false;
  if (!InstalledDataDir(programPath).isEmpty()) {
    if (RemoveOwnFiles(true) > 0) RefreshUserCaches();
    return true;
  }
  const QString mime = MimeTypeName(type);
  const QString id = QString::fromLatin1(kAppId);
  const QString dataHome = DataHome();
  // Files of earlier versions under the type's name would duplicate the ones written now.
  RemoveOwnFiles(false);

  const QString packages = dataHome + "/mime/packages";
  if (!QDir().mkpath(packages)) return false;
  const QString xml = QStringLiteral(
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!-- %5 -->\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>%2</comment>\n"
                          "    <glob pattern=\"*.%3\"/>\n"
                          "    <glob pattern=\"*.%4\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
                          .arg(XmlEscape(mime), XmlEscape(type), XmlEscape(ext.toUpper()),
                               XmlEscape(ext.toLower()), QString::fromLatin1(kWrittenMark));
  if (!WriteWhole(packages + "/" + id + ".xml", xml.toUtf8())) return false;

  // The program entry; its failure does not change the result.
  const QString applications = dataHome + "/applications";
  if (QDir().mkpath(applications)) {
    QString entry = "# " + QString::fromLatin1(kWrittenMark) + "\n";
    entry += QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillora\n"
        "Comment=Quillora - sign and encrypt any file.\n");
    entry += "Exec=" + DesktopExecLine(programPath) + "\n";
    entry += "MimeType=" + mime + ";\n";
    entry += QStringLiteral("NoDisplay=true\nTerminal=false\n");
    WriteWhole(applications + "/" + id + ".desktop", entry.toUtf8());
  }
  RefreshUserCaches();
  return true;
}

}  // namespace filetype
