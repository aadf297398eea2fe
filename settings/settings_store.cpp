/*
 * Keeps all values in one QSettings object that the constructor opens and the accessors share. The
 * constructor works in a fixed order: it settles the path, makes the folder, restricts the file's
 * mode and only then opens the file, so that the first write already meets a private one. Setters
 * change QSettings' memory; Sync forces them to disk.
 */
#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString ConfigFolder() {
  // A relative XDG_CONFIG_HOME is ignored like an empty one, so the folder never depends on the
  // working directory.
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
  return base + "/Quillora";
}

// QSettings reads the slash as its group separator: ("PATH", "x") is the entry x under [PATH].
QString Key(const QString& section, const QString& key) { return section + "/" + key; }

// The settings hold the mail server's password: the file is its owner's alone, whatever the umask.
// It is made here (empty) when missing, so that every later write, which replaces it keeping its
// mode, writes a private file; an existing one loses the bits beyond its owner's.
void KeepOwnerOnly(const QString& path) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st;
  // For example 0644 & 077 is 044, so the mode becomes 0644 & 0700 = 0600; a mode of 0600 is left
  // alone.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077))
    (void)::fchmod(fd, st.st_mode & 0700);
  ::close(fd);
}

}  // namespace

CSettingsStore::CSettingsStore(const QString& applicationName) {
  QString app = applicationName;
  if (app.isEmpty()) {
    app = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (app.isEmpty()) app = "quillora";
  }
  QDir().mkpath(ConfigFolder());
  const QString file = ConfigFolder() + "/" + app + ".conf";
  KeepOwnerOnly(file);
  m_pSettings = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QString CSettingsStore::GetString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
  return m_pSettings->value(Key(section, key), defaultValue).toString();
}

void CSettingsStore::SetString(const QString& section, const QString& key, const QString& value) {
  m_pSettings->setValue(Key(section, key), value);
}

int CSettingsStore::GetInt(const QString& section, const QString& key, int defaultValue) const {
  bool ok = false;
  // Stored text that is no number, such as "abc", gives the default too, not 0.
  int v = m_pSettings->value(Key(section, key), defaultValue).toInt(&ok);
  return ok ? v : defaultValue;
}

void CSettingsStore::SetInt(const QString& section, const QString& key, int value) {
  m_pSettings->setValue(Key(section, key), value);
}

QByteArray CSettingsStore::GetBinary(const QString& section, const QString& key) const {
  return m_pSettings->value(Key(section, key)).toByteArray();
}

void CSettingsStore::SetBinary(const QString& section, const QString& key, const QByteArray& value) {
  m_pSettings->setValue(Key(section, key), value);
}

QString CSettingsStore::GetFolder(const QString& key) const {
  QString folder = GetString("PATH", key);
  // The stored value is kept, so a folder that comes back is offered again.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QString();
  return folder;
}

void CSettingsStore::SetFolder(const QString& key, const QString& folder) { SetString("PATH", key, folder); }

void CSettingsStore::Sync() { m_pSettings->sync(); }

QString CSettingsStore::FilePath() const { return m_pSettings->fileName(); }
