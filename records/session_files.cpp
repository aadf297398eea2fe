#include "records/session_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "progress/log_sink.h"
#include "records/container_file.h"
#include "records/local_files.h"

namespace records {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

EOpenResult OpenSessionFile(CContainerSession& session, const std::string& path, ILogSink* statusLog) {
  std::string error;
  std::unique_ptr<CFileSource> source = CFileSource::Open(path, &error);
  if (!source) Log(statusLog, "Error could not open file '" + path + "'\r\n " + error.substr(0, 300));
  // The very file read stays open: its embedded data is what a later save copies, and its identity
  // is what a save in place compares.
  return session.Open(std::shared_ptr<const IByteSource>(std::move(source)), path, statusLog);
}

SDocumentSource OpenDocumentFile(const std::string& path) {
  SDocumentSource document;
  struct stat st {};
  if (path.empty() || (::stat(path.c_str(), &st) != 0 && errno == ENOENT)) {
    document.kind = EHashSource::kNotFound;
    document.sError = std::strerror(ENOENT);
    return document;
  }
  document.source = CFileSource::Open(path, &document.sError);
  if (!document.source) document.kind = EHashSource::kUnreadable;
  return document;
}

SHashPlan PrepareHashFile(CContainerSession& session, const std::string& documentPath, ILogSink* log) {
  return session.PrepareHash([&documentPath] { return OpenDocumentFile(documentPath); }, log);
}

SHashPlan PrepareCompareFile(CContainerSession& session, const std::string& path) {
  return session.PrepareCompare(OpenDocumentFile(path));
}

EMergePrepare PrepareMergeFile(CContainerSession& session, const std::string& path, ILogSink* statusLog) {
  auto other = std::make_unique<CSignatureFile>();
  if (!other->LoadFile(path, statusLog)) return EMergePrepare::kLoadFailed;
  return session.PrepareMerge(std::move(other));
}

bool ExportSessionFile(const CContainerSession& session, const std::string& target, bool syncTarget,
                       ILogSink* log) {
  const CSignatureFile& file = session.File();
  // No target is made for a copy that cannot be decrypted.
  if (file.m_bEncrypt && file.m_pEmbeddedKey.size() != CSignatureFile::kKeyMaterialSize) {
    Log(log, "Error no valid password");
    return false;
  }
  std::string error;
  if (target.empty() || !file.Source()) return session.Export(nullptr, log, error) == EExportResult::kDone;
  return ExportEmbeddedToFile(file, *file.Source(), target, log, error, EFileAccess::kOwnerOnly,
                              syncTarget) == EExportResult::kDone;
}

ESaveCheck CheckInPlaceSave(const CContainerSession& session, const std::string& target) {
  const std::string& previous = session.ContainerPath();
  if (session.File().HasEmbeddedFile() && target != previous && !previous.empty()) {
    // The embedded data comes straight from the previous file into the new one.
    return FileExists(previous) ? ESaveCheck::kReady : ESaveCheck::kPreviousMissing;
  }
  return FileExists(target) ? ESaveCheck::kReady : ESaveCheck::kTargetMissing;
}

bool ContainerWritable(const CContainerSession& session) {
  const std::string& path = session.ContainerPath();
  if (path.empty() || !FileExists(path)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  // The save replaces the file through its folder.
  return ::access(FolderOf(path).c_str(), W_OK) == 0;
}

bool SaveSessionFile(CContainerSession& session, const std::string& path, ILogSink* log,
                     const SSaveOptions& options) {
  // Every save: the container's atomic save, which holds the file's edit lock from its start to the
  // rename and refuses to replace a file that changed since it was read here.
  const bool saved = session.File().Save(
      path, log, options, [&](COutStream& out, const SWriteSources& sources, const SSaveOptions& given) {
        return session.Save(out, sources, log, given);
      });
  if (saved) session.SavedAs(path);
  return saved;
}

}  // namespace records
