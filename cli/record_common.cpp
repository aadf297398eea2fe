/*
 * Gives the record and signed-file commands their shared steps: loading and saving files, reading
 * passwords, converting and escaping text, parsing dates, and locking. Helpers that can fail print
 * their own error through Fail and return false, null or an exit status, so a caller only passes
 * the result on. Text typed by the user goes from UTF-8 to Windows-1252 before it is stored, and
 * file text goes the other way, with control characters escaped, before it is shown. Editing
 * commands call LockForEdit, OpenSession and SaveSession in that order.
 */
#include "cli/record_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/command.h"
#include "crypto/secure_buffer.h"
#include "crypto/toolbox.h"
#include "records/container_session.h"
#include "records/key_generation.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/session_files.h"
#include "records/signature_data.h"
#include "records/text_encoding.h"

namespace cli {

namespace {

// Lines may hold inner line breaks of their own; they go on indented, so that no text from a file
// (a name with a line break) can make a line that looks like the program's own. Control
// characters are shown escaped.
void AddTerminalLine(const std::string& text, std::string& out) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string shown = ToTerminalText(line);
  // Two spaces go in after each inner line break, so "a", break, "b" shows b indented. The search
  // resumes behind the break just handled; otherwise it would find the same one for ever.
  for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 1))
    shown.insert(at + 1, "  ");
  out += shown;
  out += '\n';
}

}  // namespace

// One write per line, or per group of lines: a validation of many entries writes thousands.
void CStderrLog::AppendLine(const std::string& text) {
  if (m_bQuiet) return;
  std::string out;
  AddTerminalLine(text, out);
  std::cerr.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void CStderrLog::AppendLines(const std::vector<std::string>& lines) {
  if (m_bQuiet) return;
  std::string out;
  for (const std::string& line : lines) AddTerminalLine(line, out);
  std::cerr.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Looks for the dot in the base name only, so "/a.b/file" has no extension, and "X.SIG" gives
// "sig". The cast to unsigned char is needed because std::tolower is undefined for negative values
// other than EOF.
std::string Extension(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = base.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b/c" gives "a/b", a bare name gives "." and "/file" gives "/", since cutting at the first
// character would leave an empty string.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::unique_ptr<CSignatureData> LoadRecordFileAs(const std::string& path, bool certificate, ILogSink* log) {
  auto record = std::make_unique<CSignatureData>();
  // Set before the read, so that ReadRecordFile already finds in the record which of the two kinds
  // is expected.
  record->m_bIsCertificate = certificate ? 1 : 0;
  if (!records::ReadRecordFile(path, *record, log)) {
    Fail(kExitUsage,
         "cannot read '" + path + "' as a " + (certificate ? "certificate" : "signature") + " record");
    return nullptr;
  }
  return record;
}

std::unique_ptr<CSignatureData> LoadRecordFile(const std::string& path, ILogSink* log) {
  records::RecordFileKind kind;
  // kind has no value until this call succeeds, so it must not be read on the failure path.
  if (!records::RecordFileKindFromPath(path, kind)) {
    Fail(kExitUsage, "'" + path + "' is not a record file (*.UCI, *.QVT, *.USI, *.SIG, *.PSI)");
    return nullptr;
  }
  bool certificate =
      kind == records::RecordFileKind::kCertificate || kind == records::RecordFileKind::kCertificateRequest;
  return LoadRecordFileAs(path, certificate, log);
}

bool SaveRecordFile(const std::string& path, CSignatureData& record, ILogSink* log) {
  if (std::string refusal; !records::WriteRecordFile(path, record, log, &refusal)) {
    // A reason supplied by the writer takes precedence; the general message is used only when
    // refusal came back empty.
    Fail(kExitUsage, refusal.empty() ? "cannot write '" + path + "'" : refusal);
    return false;
  }
  return true;
}

// On success the password is in Windows-1252, the encoding that the files use, and wiping it is
// the caller's task. The UTF-8 text read from the file is wiped here before the outcome of the
// conversion is looked at, so both paths erase it.
bool ReadPassword(const std::string& file, std::string& password) {
  std::string raw;
  if (!ReadPasswordFile(file, raw)) return false;
  bool ok = records::Utf8ToWindows1252(raw, password);
  SecureWipe(raw.data(), raw.size());
  if (!ok) {
    Fail(kExitUsage, "the password holds a character that the files cannot store");
    return false;
  }
  return true;
}

bool UnlockPrivateKey(CSignatureData& record, const std::string& passwordFile) {
  // A record whose private key is already loaded needs no password, and the password file is then
  // not read at all.
  if (record.m_bPrivateKeysLoaded) return true;
  std::string password;
  if (!ReadPassword(passwordFile, password)) return false;
  // The result is stored so that the password is wiped before a wrong one is reported.
  const bool unlocked = records::UnlockWithPassword(record, password);
  SecureWipe(password.data(), password.size());
  if (!unlocked) Fail(kExitRefused, "Incorrect Password.");
  return unlocked;
}

bool ToFileText(const std::string& utf8, std::string& out, const std::string& what) {
  if (!records::Utf8ToWindows1252(utf8, out)) {
    Fail(kExitUsage, what + " holds a character that the files cannot store");
    return false;
  }
  return true;
}

std::string ToTerminal(const std::string& fileText) { return records::Windows1252ToUtf8(fileText); }

// Expects Windows-1252 bytes, not UTF-8. With keepLineBreaks, line feeds and tabs pass through
// unchanged; without it they become visible \n and \t, so the result stays on one line. Other
// control bytes appear as hexadecimal, for example 0x07 as \x07.
std::string EscapeControls(const std::string& fileText, bool keepLineBreaks) {
  std::string out;
  out.reserve(fileText.size());
  for (size_t i = 0; i < fileText.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(fileText[i]);
    if (keepLineBreaks && (b == '\n' || b == '\t')) {
      out += static_cast<char>(b);
      continue;
    }
    // Drops the carriage return of a CR LF pair, as the line feed alone ends the line. A lone one
    // is escaped below, because on a terminal it would let later text overwrite the start of the
    // line.
    if (keepLineBreaks && b == '\r' && i + 1 < fileText.size() && fileText[i + 1] == '\n') continue;
    // C1 controls: the bytes of Windows-1252 without a character of their own.
    const bool control =
        b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (!control) {
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

std::string ToTerminalLine(const std::string& fileText) {
  // Escaping has to come before the conversion. In UTF-8 the letter Á is the bytes C3 81, and the
  // 0x81 would be mistaken for a control character.
  return ToTerminal(EscapeControls(fileText, false));
}

std::string ToTerminalText(const std::string& fileText) { return ToTerminal(EscapeControls(fileText, true)); }

std::string FormatDate(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string CheckedAt(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

bool ParseDate(const std::string& text, time_t& out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The trailing %c detects leftovers: "2024-05-01" fills three fields and passes, while
  // "2024-05-01x" fills four and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Lets mktime work out whether daylight saving time applies on that day; a fixed value could
  // move the result by an hour. The outcome is the start of the day in local time.
  tm.tm_isdst = -1;
  out = std::mktime(&tm);
  // Reject dates that mktime had to move (31 February and the like).
  std::tm back{};
  localtime_r(&out, &back);
  // For 2023-02-31 mktime returns 3 March, so month and day differ and the date is refused. out
  // has been written by then, so callers must go by the return value.
  return back.tm_year == y - 1900 && back.tm_mon == m - 1 && back.tm_mday == d;
}

bool ReadJpegPicture(const std::string& path, std::vector<uint8_t>& out) {
  // No more than one byte beyond the largest picture a record holds is read.
  std::ifstream in(path, std::ios::binary);
  // The extra byte shows an oversized file without reading all of it: a picture of exactly the
  // limit leaves the size at the limit, and a larger one ends up one above it.
  out.assign(CSignatureData::kLargestPicture + 1, 0);
  if (in) in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  // A file shorter than the buffer sets the fail bit together with the end-of-file bit, which is
  // the normal case. Failure without end of file means that opening or reading went wrong.
  if (!in && !in.eof()) {
    Fail(kExitUsage, "cannot read picture '" + path + "': " + std::strerror(errno));
    return false;
  }
  // JPEG data starts with the start-of-image marker and ends with the end-of-image marker.
  bool jpeg = out.size() >= 4 && out[0] == 0xFF && out[1] == 0xD8 && out[2] == 0xFF;
  // An empty file ends here too, since fewer than four bytes never count as a JPEG.
  if (!jpeg) {
    Fail(kExitUsage, "picture '" + path + "' is not a JPEG file; convert it to JPEG first");
    return false;
  }
  if (out.size() > CSignatureData::kLargestPicture) {
    Fail(kExitUsage, "picture '" + path + "' is too large: a record holds a picture of at most " +
                         std::to_string(CSignatureData::kLargestPicture >> 20) + " MiB");
    return false;
  }
  return true;
}

bool GenerateKeyPair(CSignatureData& record, int words, ILogSink* log) {
  // As many seed bytes as the program's entropy pool gives its key generation.
  constexpr size_t kSeedBytes = 4992;
  CSecureBytes seed;
  // Without a full seed no key is made: the record's keys are cleared, so a caller that gets false
  // is not left with old ones.
  if (!keygen::SystemSeed(seed, kSeedBytes)) {
    record.ClearKeys();
    Log(log, "Failed to Generate RSA Keys..");
    return false;
  }
  return keygen::GenerateKeyPair(record, static_cast<size_t>(words), seed.data(), seed.size(), log);
}

}  // namespace cli

#include <fcntl.h>
#include <unistd.h>

#include "crypto/sha512.h"
#include "records/edit_lock.h"
#include "records/signature_file.h"

namespace cli {

namespace {

int LockWaitMs() {
  const char* env = std::getenv("QUILLORA_EDIT_LOCK_WAIT");
  if (!env || !*env) return CEditLock::kDefaultWaitMs;
  char* end = nullptr;
  double seconds = std::strtod(env, &end);
  // Falls back to the default for text without a number, trailing characters such as "20s",
  // negative values, and more than a day. Writing !(seconds >= 0) also catches NaN, for which
  // every ordered comparison is false. The upper limit keeps the product below within an int:
  // 86400 seconds are 86,400,000 ms.
  if (end == env || *end != '\0' || !(seconds >= 0) || seconds > 86400) return CEditLock::kDefaultWaitMs;
  // Fractions are allowed: "2.5" gives 2500 ms, and "0" gives no waiting time.
  return static_cast<int>(seconds * 1000);
}

}  // namespace

std::unique_ptr<CSignatureFile> LoadContainer(const std::string& path, ILogSink* log) {
  auto file = std::make_unique<CSignatureFile>();
  if (!file->LoadFile(path, log)) {
    Fail(kExitUsage, "cannot read '" + path + "' as a signed file");
    return nullptr;
  }
  return file;
}

bool JudgeContainerFile(CSignatureFile& file, const std::string& path, const std::string& documentPath,
                        const std::string& passwordFile, ILogSink* log,
                        validation::SContainerVerdict& verdict, int& exitStatus) {
  validation::SDocumentSources sources;
  sources.containerPath = path;
  sources.documentPath = documentPath;
  if (!passwordFile.empty())
    sources.password = [&passwordFile](std::string& password) {
      // passwordFile is captured by reference, which holds because sources is a local of this
      // call. With no password file the callback stays unset.
      return ReadPassword(passwordFile, password);
    };
  std::string error;
  if (validation::JudgeContainer(file, sources, log, verdict, error)) return true;
  // An empty error text gives status 2 without a message here. exitStatus is written only when the
  // function returns false.
  exitStatus = error.empty() ? kExitUsage : Fail(kExitUsage, error);
  return false;
}

int CheckOutput(const std::string& target, const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs)
    if (!input.empty() && input != "-") files.push_back(input);
  if (std::string refusal; !OutputTargetAllowed(target, files, &refusal)) return Fail(kExitUsage, refusal);
  return kExitOk;
}

int LockForEdit(const std::string& target, CEditLock& lock) {
  std::string error;
  if (lock.Acquire(target, &error, LockWaitMs())) return kExitOk;
  // Status 4 is kept for a file that another program holds, so that a script can tell "try again
  // later" from a lock that could not be taken for some other reason.
  return Fail(lock.WasBusy() ? kExitBusy : kExitUsage, error);
}

namespace {

// Prints why a save failed and returns the exit status.
int SaveFailure(ESaveError error, const std::string& refusal, const std::string& target) {
  switch (error) {
    case ESaveError::kDocumentMismatch:
      return Fail(kExitRefused, "'" + target +
                                    "' not written: the document the signed file names is not the "
                                    "signed document, and it is not embedded");
    // The only case that returns without printing anything here.
    case ESaveError::kRefused: return kExitRefused;
    case ESaveError::kDamagedEntry:
      return Fail(kExitRefused,
                  "'" + target + "' not written: a signature entry of the signed file is damaged");
    case ESaveError::kBreaksSignatures:
      return Fail(kExitRefused, "'" + target +
                                    "' not written: the signed file would no longer hold what its signatures "
                                    "cover (the log says why)");
    case ESaveError::kChangedOnDisk:
    case ESaveError::kBusy:
      // Both cases share the busy status, since in both another program is at work on the file and
      // a later attempt may succeed.
      return Fail(kExitBusy, "'" + target + "' not written: another program is changing it; try again");
    case ESaveError::kUnsafeLink:
    case ESaveError::kRefusedTarget: return Fail(kExitUsage, refusal);
    default: return Fail(kExitUsage, "cannot write '" + target + "'");
  }
}

}  // namespace

int OpenSession(records::CContainerSession& session, const std::string& path, ILogSink* log) {
  if (records::OpenSessionFile(session, path, log) == records::EOpenResult::kOpened) return kExitOk;
  return Fail(kExitUsage, "cannot read '" + path + "' as a signed file");
}

int SaveSession(records::CContainerSession& session, const std::string& target, ILogSink* log,
                std::function<bool()> beforeBody) {
  SSaveOptions options;
  options.beforeBody = std::move(beforeBody);
  // Uses the same waiting time as LockForEdit, so QUILLORA_EDIT_LOCK_WAIT governs both.
  options.lockWaitMs = LockWaitMs();
  if (records::SaveSessionFile(session, target, log, options)) return kExitOk;
  // The session keeps the reason for the failed save, so it is read from there at once, before
  // anything else is done with the session.
  return SaveFailure(session.LastSaveError(), session.LastSaveRefusal(), target);
}

std::string Today() { return FormatDate(std::time(nullptr)); }

}  // namespace cli
