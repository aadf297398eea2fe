#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>

#include "settings/settings_store.h"

// The settings hold the mail server's password: the file is its owner's alone whatever the umask,
// whether it is made anew or was readable by others before.
TEST(SettingsStore, FileIsItsOwnersAloneWhateverTheUmask) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  const mode_t savedMask = umask(0);
  auto modeOf = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 01000u;
  };
  for (const char* name : {"fresh", "loose"}) {
    SCOPED_TRACE(name);
    const QString path = config.path() + "/Quillora/" + name + ".conf";
    if (QString(name) == "loose") {
      std::ofstream(QFile::encodeName(path).toStdString()) << "[SMTP]\nuser=ann\n";
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    }
    {
      CSettingsStore store(name);
      EXPECT_EQ(store.FilePath(), path);
      store.SetString("SMTP", "password", "envelope");
      store.Sync();
      EXPECT_EQ(modeOf(path), 0600u);
    }
    EXPECT_EQ(modeOf(path), 0600u);
    CSettingsStore again(name);
    EXPECT_EQ(again.GetString("SMTP", "password"), "envelope");
  }
  umask(savedMask);
  qputenv("XDG_CONFIG_HOME", savedHome);
}
