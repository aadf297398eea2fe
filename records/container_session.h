// One open signed file and its document, and what a person does with them: open a signed file or
// choose a document and hash it, validate, sign, add comments and waiting signers, remove the
// persons still waited for, merge another copy, export the embedded document, save. The window's
// logic and the command-line tool both work through it, so that the rules live here once.
//
// A session is used from one thread at a time: the owner may hand one long step (Hash, Validate,
// Sign, RunMerge, Export, Save) to a worker and must not touch the session until the worker has
// returned. Results are typed; log lines go to the sink given to each step.
//
// It reads only from byte sources and writes only into output streams: it opens no path and
// holds no descriptor, so that it runs where there is no file system. Files on disk (paths, the
// edit lock, temporaries, renames) are the file adapter's (records/session_files.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/byte_source.h"
#include "records/digest.h"
#include "records/embedded_export.h"
#include "records/signature_file.h"
#include "records/verdict_summary.h"

class COutStream;
class ILogSink;

namespace records {

enum class EOpenResult {
  kOpened,
  kNewerVersion,  // made by a newer version of the program; not read
  kFailed,        // not readable as a signed file (the status log says why)
};

// What PrepareHash found for the document.
enum class EHashSource {
  kReady,               // Hash may run
  kMisplaced,           // the header's sizes do not fit: the embedded copy is not the document
  kEmbeddedUnreadable,  // the embedded copy cannot be opened
  kNotFound,            // no document named, or no file at its path
  kUnreadable,          // the file cannot be read (system words in the plan's error)
  kTooLarge,            // 4 GiB or larger: the format cannot hold it
};

// A document to hash or compare as whoever opened it found it: its bytes, or why there are none.
struct SDocumentSource {
  std::shared_ptr<const IByteSource> source;  // null: kind says why
  EHashSource kind = EHashSource::kReady;     // kReady, kNotFound or kUnreadable
  std::string sError;                         // the system's words when there is no source
};
// Opens the document the container names; asked only when no embedded copy is hashed instead.
using FOpenDocument = std::function<SDocumentSource()>;

struct SHashPlan {
  EHashSource kind = EHashSource::kReady;
  std::string sError;    // the system's words for kNotFound and kUnreadable
  uint64_t nLength = 0;  // bytes to hash
};

// What the document's hash says about the open signed file (HashCheck).
enum class EDocumentCheck {
  kNotChecked,   // the embedded copy is encrypted: only its decrypted bytes can tell
  kMismatch,     // signed, and the document is not the signed one
  kSignedMatch,  // signed, and the document is the signed one
  kUnsigned,     // not signed: the document's hash is the file hash now
};

// The merge of another copy of the same signed file.
enum class EMergePrepare { kReady, kNotSigned, kLoadFailed, kNotSameFile };
enum class EMergeResult {
  kMerged,
  kNothingAdded,
  kFailed,      // the other copy or the result is not valid (the log says why); nothing merged
  kUnreadable,  // the result could not be read back (too large); nothing merged
};

// Where an in-place save may write.
enum class ESaveCheck { kReady, kPreviousMissing, kTargetMissing };

// The description fields of the form, single-byte. A field left empty (nullopt) keeps its text:
// the front end could not convert it.
struct SDescription {
  std::optional<std::string> sVersion, sCreated, sStatus, sTitle, sOther, sProjectID;
  bool bCompress = false;
  bool bEmbed = true;
  bool bEncrypt = false;
};

// What happened since the last notification: what a notification after the save tells.
struct SSessionEvents {
  bool bCommentAdded = false;
  bool bSignatureAdded = false;
  bool bSignerRequested = false;
  bool Any() const { return bCommentAdded || bSignatureAdded || bSignerRequested; }
};

// What the document of a signed file allows before one more signature goes on it, by what is known
// of it (documentMatches: 1 checked and matching, 0 a copy does not match, -1 not checked): only a
// document that was checked and is the signed one is signed; nothing is signed blind. The window,
// the command-line tool and the page all ask this before they sign a file they opened.
enum class ESignDocument { kReady, kMismatch, kNotChecked };
ESignDocument DocumentForSigning(int documentMatches);
// The page's and the tool's words for a refusal (the window has its own mismatch texts).
inline constexpr const char* kSignMismatchText =
    "The document does not match the signed file: it was not signed.";
inline constexpr const char* kSignNotCheckedText = "The document was not checked: nothing is signed blind.";

class CContainerSession {
 public:
  // clock: "now" for dates in names and verdicts (tests fix it).
  explicit CContainerSession(std::function<time_t()> clock = {});
  ~CContainerSession();
  CContainerSession(const CContainerSession&) = delete;
  CContainerSession& operator=(const CContainerSession&) = delete;

  CSignatureFile& File() { return *m_pSignatureFile; }
  const CSignatureFile& File() const { return *m_pSignatureFile; }
  bool IsSigned() const;

  // ---- opening ----
  // An empty signed file (a new signature).
  void Reset();
  // Reads the signed file from container, which it keeps as the file's Source() (where embedded
  // data is read from); name is where it lives, for the front end (empty: nowhere). Status lines go
  // to statusLog. No container, or one that cannot be read: the session is empty again.
  EOpenResult Open(std::shared_ptr<const IByteSource> container, const std::string& name,
                   ILogSink* statusLog);
  // Where the open signed file lives (empty: it was never saved).
  const std::string& ContainerPath() const { return m_sSignatureFilePath; }
  // Whether the open signed file carries an encrypted embedded copy: it is validated on its saved
  // hash, and its document is checked when it is decrypted.
  bool EmbeddedCopyEncrypted() const;
  // The document at m_sFilePath is the one the person chose here (not one a file named): a save may
  // embed it. Forgets any embedded copy and the last hash.
  void ChooseDocument();

  // ---- the description ----
  // The document's path always; the description only while nothing is signed, and then the full
  // hash anew. False when the file is signed (the description stays as it was).
  bool ApplyDescription(const std::string& documentPath, const SDescription& description);
  // The description a new signed file of the document `fileName` starts with: its title the name
  // without its extension, created today, version 01, status Released.
  SDescription NewDocumentDescription(const std::string& fileName) const;
  // The questions the person confirms before `signer` signs the open file, in order (none: sign).
  std::vector<std::string> SigningQuestions(const CSignatureData& signer);
  // "<file name>_<yymmdd>.SF", safe to put after a folder; a long file name is cut so that the name,
  // written in UTF-8, fits the longest a folder holds.
  std::string SuggestedSaveName() const;
  // The summary of the open file as its last validation found its signatures: what the status
  // line and the line below it show, checked now.
  validation::SVerdictSummary Summary(bool signaturesValid = true) const;
  // The current time in a strftime format.
  std::string Now(const char* format) const;

  // ---- hashing the document ----
  // Finds the bytes to hash: the embedded copy (where the header puts it, read from the container's
  // source), else the document openDocument gives. kMisplaced marks the document as not matching.
  SHashPlan PrepareHash(const FOpenDocument& openDocument, ILogSink* log);
  // An outside copy to compare with the file hash.
  SHashPlan PrepareCompare(SDocumentSource document);
  // Hashes what Prepare* found, with progress lines in log; cancelled when its keep-running flag
  // clears. The long step: may run on a worker.
  bool Hash(ILogSink& log);
  // Judges the document by its hash (after Hash of PrepareHash): an unsigned file takes it as its
  // file hash.
  EDocumentCheck HashCheck();
  // After Hash of PrepareCompare: whether the outside file is the signed document (then confirmed).
  bool CompareHash();
  // The last digest Hash computed (empty once used).
  const std::vector<uint8_t>& Digest() const { return m_pHASH; }
  void ForgetDigest();
  // What is known of the document: 1 checked and matching, 0 a copy does not match, -1 not checked.
  int DocumentMatches() const { return m_nDocumentMatches; }
  // DocumentForSigning of the open file as this session checked its document (Hash, HashCheck, a
  // decrypted copy).
  ESignDocument DocumentForSigning() const { return records::DocumentForSigning(m_nDocumentMatches); }

  // ---- validation and signing (long steps) ----
  bool Validate(ILogSink* log);
  // Signs with the private signature (key unlocked, date fields set) and validates the result.
  bool Sign(CSignatureData& signer, bool approved, ILogSink* log);

  // ---- signers and comments ----
  // True when the person is listed afterwards; one listed already (signed or waited for) changes
  // nothing.
  bool AddWaitingSigner(CSignatureData& record, ILogSink* log);
  // Removes every person still waited for; false when the file was left as it was.
  bool RemoveWaiting();
  int CountWaiting();
  // The comments as a whole (the window's comment dialog); false when they did not change.
  bool SetComments(const std::string& text);
  // One comment appended, by name, dated today.
  void AddComment(const std::string& name, const std::string& text);

  // ---- merging ----
  // Checks that the other copy, already read, is of this file (null: it could not be read).
  EMergePrepare PrepareMerge(std::unique_ptr<CSignatureFile> other);
  // The long step: validates the other copy, adds what it holds and this one lacks, validates the
  // result. A merge that fails after adding something is taken back whole.
  EMergeResult RunMerge(ILogSink* log);
  // Signatures the last merge added.
  int MergedSignatures() const { return m_nMerged; }

  // ---- the embedded document ----
  // Whether the embedded copy can be read from the container's source.
  bool CanOpenEmbedded(ILogSink* log) const;
  // Copies the plain embedded copy into out as it is stored (a copy to look at: the verdict says
  // whether it matches). False with a log line when it cannot be read or written.
  bool ExportPlain(COutStream& out, ILogSink* log) const;
  // The long step: the embedded document, decrypted when it is encrypted, into sink (none: only
  // checked), by ExportEmbedded: anything but kDone leaves a sink to abandon. kDone means it is the
  // signed document.
  EExportResult Export(COutStream* sink, ILogSink* log, std::string& error) const;
  // After a decrypted copy matched: true when that changed what is known of the document.
  bool NoteDocumentChecked();

  // ---- saving ----
  // The long step: writes the signed file into out (CSignatureFile::Write); a document to embed
  // anew comes from sources.openDocument. options.documentChosen is the session's too. The file
  // adapter gives the sink and the sources and calls SavedAs once the output is committed.
  bool Save(COutStream& out, const SWriteSources& sources, ILogSink* log, SSaveOptions options = {});
  // After a save was committed: name is where the signed file lives now, and source (when given)
  // its new bytes, where embedded data is read from.
  void SavedAs(const std::string& name, std::shared_ptr<const IByteSource> source = nullptr);
  ESaveError LastSaveError() const { return m_pSignatureFile->LastSaveError(); }
  const std::string& LastSaveRefusal() const { return m_pSignatureFile->LastSaveRefusal(); }

  // ---- what changed ----
  bool Modified() const { return m_bModified; }
  void SetModified(bool modified) { m_bModified = modified; }
  const SSessionEvents& Events() const { return m_events; }
  void ClearEvents() { m_events = SSessionEvents(); }

 private:
  std::function<time_t()> m_clock;
  std::unique_ptr<CSignatureFile> m_pSignatureFile;
  std::unique_ptr<CSignatureFile> m_pMergeFile;
  // What Hash reads: a source, from an offset on, this many bytes.
  std::shared_ptr<const IByteSource> m_pHashSource;
  uint64_t m_nHashOffset = 0, m_nHashLength = 0;
  std::string m_sSignatureFilePath;
  std::vector<uint8_t> m_pHASH;
  int m_nDocumentMatches = -1;
  int m_nMerged = 0;
  bool m_bDocumentChosen = false;
  bool m_bModified = false;
  SSessionEvents m_events;
};

}  // namespace records
