#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString ConfigFolder() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
  return base + "/Quillora";
}

QString Key(const QString& section, const QString& key) { return section + "/" + key; }

}  // namespace

CSettingsStore::CSettingsStore(const QString& applicationName) {
  QString app = applicationName;
  if (app.isEmpty()) {
    app = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (app.isEmpty()) app = "quillora";
  }
  QDir().mkpath(ConfigFolder());
  m_pSettings = std::make_unique<QSettings>(ConfigFolder() + "/" + app + ".conf", QSettings::IniFormat);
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
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QString();
  return folder;
}

void CSettingsStore::SetFolder(const QString& key, const QString& folder) { SetString("PATH", key, folder); }

void CSettingsStore::Sync() { m_pSettings->sync(); }

QString CSettingsStore::FilePath() const { return m_pSettings->fileName(); }
