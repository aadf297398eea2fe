#include "app/file_type.h"

#include <QDir>
#include <QMimeDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace filetype {
namespace {

QString DataHome() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/share";
  return base;
}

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

}  // namespace

QString MimeTypeName(const QString& typeName) {
  return QStringLiteral("application/x-quillora-") + Squeeze(typeName, false).toLower();
}

bool IsExtensionRegistered(const QString& extension) {
  const QString ext = Squeeze(extension, true);
  if (ext.isEmpty()) return false;
  // Our own package counts at once; the database may pick up a new package only on its next check.
  QDir packages(DataHome() + "/mime/packages");
  for (const QString& file : packages.entryList({"quillora-*.xml"}, QDir::Files)) {
    QFile xml(packages.filePath(file));
    if (xml.open(QIODevice::ReadOnly) && xml.readAll().contains(("pattern=\"*." + ext.toUpper() + "\"").toUtf8())) {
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

bool RegisterExtension(const QString& extension, const QString& typeName, const QString& programPath) {
  const QString ext = Squeeze(extension, true);
  const QString type = Squeeze(typeName, false);
  if (ext.isEmpty() || type.isEmpty()) return false;
  const QString mime = MimeTypeName(type);
  const QString id = "quillora-" + type.toLower();
  const QString dataHome = DataHome();

  const QString packages = dataHome + "/mime/packages";
  if (!QDir().mkpath(packages)) return false;
  const QString xml = QStringLiteral(
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>%2</comment>\n"
                          "    <glob pattern=\"*.%3\"/>\n"
                          "    <glob pattern=\"*.%4\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
                          .arg(XmlEscape(mime), XmlEscape(type), XmlEscape(ext.toUpper()), XmlEscape(ext.toLower()));
  if (!WriteWhole(packages + "/" + id + ".xml", xml.toUtf8())) return false;

  // The program entry; its failure does not change the result.
  const QString applications = dataHome + "/applications";
  if (QDir().mkpath(applications)) {
    QString entry = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillora\n"
        "Comment=Quillora - sign and encrypt any file.\n");
    entry += "Exec=" + DesktopExecLine(programPath) + "\n";
    entry += "MimeType=" + mime + ";\n";
    entry += QStringLiteral("NoDisplay=true\nTerminal=false\n");
    WriteWhole(applications + "/" + id + ".desktop", entry.toUtf8());
  }
  RunIfPresent("update-mime-database", {dataHome + "/mime"});
  RunIfPresent("update-desktop-database", {applications});
  return true;
}

}  // namespace filetype
