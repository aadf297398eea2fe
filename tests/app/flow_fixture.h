// Shared set-up of the flow and screen tests: a private settings folder, a temporary work folder,
// a fixed clock (31 January 2024, noon local time) and pictures.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

#include "records/record_stream.h"
#include "records/signature_data.h"
#include "settings/settings_store.h"
#include "tests/support/qt_app.h"
#include "tests/support/scripted_prompter.h"

// tm_year counts from 1900, so 124 is 2024, and months count from 0. A tm_isdst of -1 lets mktime
// find out about summer time itself.
inline time_t Jan31() {
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Red grows to the right and blue downwards; at w = 80 the last column has 79 * 255 / 80 = 251.
inline QImage TestPicture(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, 90, y * 255 / h));
  return image;
}

// The kind is set before the read so that the reader sees it. Null means the read failed.
inline std::unique_ptr<CSignatureData> ReadBack(const QString& path, bool certificate) {
  auto record = std::make_unique<CSignatureData>();
  record->m_bIsCertificate = certificate ? 1 : 0;
  if (!records::ReadRecordFile(QFile::encodeName(path).toStdString(), *record, nullptr)) return nullptr;
  return record;
}

class FlowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_config.isValid() && m_work.isValid());
    // Must come before the store is built: its constructor reads the variable once to find its
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    EnsureQApp();
    m_pSettings = std::make_unique<CSettingsStore>("quillora-test");
  }
  QString Work(const QString& name) const { return m_work.filePath(name); }
  static time_t Clock() { return Jan31(); }

  QTemporaryDir m_config;
  QTemporaryDir m_work;
  // Declared after the folders and so destroyed before them: QSettings can still write pending
  // values.
  std::unique_ptr<CSettingsStore> m_pSettings;
  CScriptedPrompter m_prompter;
};
