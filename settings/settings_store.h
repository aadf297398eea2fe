// Per-user settings store: named values grouped in sections ("PATH", "SUPPORT", "EMAIL"), kept in
// the INI file $XDG_CONFIG_HOME/Quillora/<application name>.conf. The application name is the base
// name of the running program unless given.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <memory>

class CSettingsStore {
 public:
  explicit CSettingsStore(const QString& applicationName = QString());

  QString GetString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
  void SetString(const QString& section, const QString& key, const QString& value);
  int GetInt(const QString& section, const QString& key, int defaultValue = 0) const;
  void SetInt(const QString& section, const QString& key, int value);
  QByteArray GetBinary(const QString& section, const QString& key) const;
  void SetBinary(const QString& section, const QString& key, const QByteArray& value);

  // A remembered folder from section "PATH"; a folder that no longer exists counts as empty.
  QString GetFolder(const QString& key) const;
  void SetFolder(const QString& key, const QString& folder);

  void Sync();
  QString FilePath() const;

 private:
  std::unique_ptr<QSettings> m_pSettings;
};
