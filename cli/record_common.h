// Helpers shared by the record commands of quillora-cli: the log on standard error, record files,
// passwords, texts from the command line and dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "progress/log_sink.h"
#include "records/container_file.h"
#include "records/digest.h"
#include "records/verdict.h"

class CSignatureData;

namespace cli {

// Log lines of the operations, one per line on standard error (progress lines are left out).
class CStderrLog : public ILogSink {
 public:
  explicit CStderrLog(bool quiet = false) : m_bQuiet(quiet) {}
  void AppendLine(const std::string& text) override;
  void AppendLines(const std::vector<std::string>& lines) override;
  void ReplaceLastLine(const std::string&) override {}
  bool KeepRunning() const override { return true; }

 private:
  bool m_bQuiet;
};

// Lower-cased extension of a path without the dot ("" when there is none).
std::string Extension(const std::string& path);
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);  // "." when the path has no folder

// Reads a record file whose kind follows from its extension (*.UCI, *.QVT, *.USI, *.SIG, *.PSI);
// prints the error and returns null when it cannot.
std::unique_ptr<CSignatureData> LoadRecordFile(const std::string& path, ILogSink* log);
// Reads a record file of a given layout (certificate or signature).
std::unique_ptr<CSignatureData> LoadRecordFileAs(const std::string& path, bool certificate, ILogSink* log);
// Writes the record all at once; prints the error and returns false when it cannot.
bool SaveRecordFile(const std::string& path, CSignatureData& record, ILogSink* log);

// Reads the password of --password-file (or "-": standard input) and converts it to the
// single-byte set of the files. Prints the error and returns false when it cannot.
bool ReadPassword(const std::string& file, std::string& password);
// Sets the record's stretched password hash from the password file and unlocks its private key.
// Prints "Incorrect Password." and returns false on a wrong password.
bool UnlockPrivateKey(CSignatureData& record, const std::string& passwordFile);

// Command-line text (UTF-8) to the single-byte set of the files; prints the error naming `what`
// and returns false when a character has no single-byte form.
bool ToFileText(const std::string& utf8, std::string& out, const std::string& what);
// File text (Windows-1252) as UTF-8, unchanged (a file name made of it).
std::string ToTerminal(const std::string& fileText);
// File text for the terminal, with every control character (C0, DEL and the C1 controls the five
// unassigned Windows-1252 bytes stand for) shown as an escape (\n, \r, \t, \xHH) instead of acted
// upon: a name, title or comment from a received file can neither run terminal escape sequences nor
// start a line of its own. ToTerminalText keeps line breaks (LF; a CR before it is dropped) and
// tabs, for texts of several lines.
std::string ToTerminalLine(const std::string& fileText);
std::string ToTerminalText(const std::string& fileText);
// The same escapes within the single-byte file text (for texts the report functions build on).
std::string EscapeControls(const std::string& fileText, bool keepLineBreaks);

// "%Y-%m-%d" of a local date, and back (local midnight); false on a bad date.
std::string FormatDate(time_t t);
bool ParseDate(const std::string& text, time_t& out);
// The time of a check as the document window's status line gives it: "%Y-%m-%d %H:%M", local.
std::string CheckedAt(time_t t = std::time(nullptr));

// A JPEG picture file for a record, of at most CSignatureData::kLargestPicture bytes (no more is
// read); prints the error and returns false for anything else.
bool ReadJpegPicture(const std::string& path, std::vector<uint8_t>& out);

// A fresh RSA key pair of `words` words (public exponent 65537) seeded from the system's random
// source, handed to the record as the key generation does.
bool GenerateKeyPair(CSignatureData& record, int words, ILogSink* log);

}  // namespace cli

class CSignatureFile;
class CEditLock;
namespace records {
class CContainerSession;
}

namespace cli {

// Reads a signed file (*.SF); prints the error and returns null when it cannot.
std::unique_ptr<CSignatureFile> LoadContainer(const std::string& path, ILogSink* log);

// The verdict on the signed file read from path, as verify and report give it: the document named
// by `documentPath` (empty: none) and the embedded copy, decrypted with the password in
// `passwordFile` (empty: none) when it is encrypted. False with the exit status to return when a
// document cannot be read (said on standard error).
bool JudgeContainerFile(CSignatureFile& file, const std::string& path, const std::string& documentPath,
                        const std::string& passwordFile, ILogSink* log,
                        validation::SContainerVerdict& verdict, int& exitStatus);
// Whether the command may write `target` (OutputTargetAllowed): not a device, a FIFO, a folder or a
// read-only file, not one of the files `inputs` it reads (standard input, "-", and empty names
// aside), not a link another user planted. Asked before anything is locked, read or written:
// 0, or prints why and returns kExitUsage.
int CheckOutput(const std::string& target, const std::vector<std::string>& inputs = {});
// Takes the edit lock of the signed file `target` (CEditLock) before it is read for a change,
// waiting for another editor at most QUILLORA_EDIT_LOCK_WAIT seconds (default 20). Returns 0, or
// prints why not and returns the exit status (kExitBusy when another editor kept it).
int LockForEdit(const std::string& target, CEditLock& lock);
// Reads the signed file of an edit at path into the session (0), or prints the error and returns
// the exit status.
int OpenSession(records::CContainerSession& session, const std::string& path, ILogSink* log);
// Writes the session's signed file all at once to `target` (under the edit lock taken by
// LockForEdit); embedded data is carried over from the file it was read from, and a document chosen
// in the session may be embedded. Returns 0, or prints why not and returns the exit status.
// beforeBody: see SSaveOptions (a false from it returns kExitRefused; it prints its own reason).
int SaveSession(records::CContainerSession& session, const std::string& target, ILogSink* log,
                std::function<bool()> beforeBody = {});

// SHA-512 of a range of a file (records/verdict.h).
using records::HashFileRange;

// Today's local date as "%Y-%m-%d".
std::string Today();

}  // namespace cli
