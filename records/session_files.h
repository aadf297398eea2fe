// The container session (records/container_session.h) over files on disk: opening a signed file or
// a document by its path, saving under the edit lock through a temporary renamed into place,
// exporting the embedded document into a file, and the questions about files a save asks first.
// The session itself reads byte sources and writes into output streams; the paths are all here.
#pragma once

#include <string>

#include "records/container_session.h"

class ILogSink;

namespace records {

// Opens and reads the signed file at path (status lines to statusLog); the open file stays the
// session's container source.
EOpenResult OpenSessionFile(CContainerSession& session, const std::string& path, ILogSink* statusLog);
// A document to hash, opened for reading: kNotFound when there is nothing at path (or no path),
// kUnreadable with the system's words otherwise (also for a folder or a FIFO).
SDocumentSource OpenDocumentFile(const std::string& path);
// PrepareHash with the document at documentPath, PrepareCompare with the outside copy at path.
SHashPlan PrepareHashFile(CContainerSession& session, const std::string& documentPath, ILogSink* log);
SHashPlan PrepareCompareFile(CContainerSession& session, const std::string& path);
// PrepareMerge with the signed file at path (its status lines to statusLog).
EMergePrepare PrepareMergeFile(CContainerSession& session, const std::string& path, ILogSink* statusLog);

// The embedded document into target, written all at once and only when it is the signed document,
// readable by its owner only (ExportEmbeddedToFile); an empty target only checks. syncTarget false
// leaves a copy only looked at unsynced.
bool ExportSessionFile(const CContainerSession& session, const std::string& target, bool syncTarget,
                       ILogSink* log);

// Where an in-place save may write: the embedded data comes straight from the previous file.
ESaveCheck CheckInPlaceSave(const CContainerSession& session, const std::string& target);
// Whether the open file's own place can be written (a save replaces it through its folder).
bool ContainerWritable(const CContainerSession& session);
// Writes the session's signed file to path all at once under its edit lock (CSignatureFile::Save,
// with the session's Save as the writer); afterwards path is where the file lives.
bool SaveSessionFile(CContainerSession& session, const std::string& path, ILogSink* log,
                     const SSaveOptions& options = {});

}  // namespace records
