// Prints, for each file named on the command line, the MIME type and its icon name that the
// shared MIME database (found through $XDG_DATA_DIRS) gives it by its name.
#include <QCoreApplication>
#include <QMimeDatabase>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QMimeDatabase db;
  for (const QString& file : app.arguments().mid(1)) {
    const QMimeType type = db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    std::printf("%s %s\n", qPrintable(type.name()), qPrintable(type.iconName()));
  }
  return 0;
}
