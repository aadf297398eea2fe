// quillora-cli sign: signs a document (making a new signed file) or an existing signed file.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/byte_stream.h"
#include "records/container_session.h"
#include "records/edit_lock.h"
#include "records/local_files.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli sign INPUT --signature FILE.SIG (--approve | --reject) --password-file F\n"
    "         [--out OUT.SF] [--embed | --no-embed] [--encrypt-password-file F] [--title T]\n"
    "         [--project-id P] [--other O] [--version V] [--status S]\n"
    "         [--document PATH] [--document-password-file F]\n\n"
    "INPUT is a document, which gets a new signed file (by default NAME_YYMMDD.SF beside it, with\n"
    "the document embedded, title = its name without extension, created today, version 01 and\n"
    "status Released), or an existing signed file (*.SF), which gets one more signature (written\n"
    "back to it unless --out is given). A long default name is cut to fit the folder. The private\n"
    "signature (*.SIG; any other record is refused with exit status 2) is unlocked with the\n"
    "password in F (or standard input for '-'). --encrypt-password-file encrypts the embedded\n"
    "document under that password. --status is one of \"Released\", \"Rejected\", \"Ready for\n"
    "review\". The description of a signed file that already holds a signature cannot change. A\n"
    "document the signed file names that is not there as a file (missing, a FIFO, a device) is\n"
    "not embedded: it stays where it is.\n\n"
    "A signed file is signed only once its document was checked against the signed file hash, as\n"
    "verify checks it: the copy embedded in it (decrypted with the password in the file given to\n"
    "--document-password-file, or standard input for '-', when it is encrypted) and the copy given\n"
    "with --document, or else the document at the path the file names. Nothing is signed blind.\n"
    "Exit status:\n"
    "  0  signed and written\n"
    "  1  wrong password, signature not valid or expired, description of a signed file changed, the\n"
    "     document does not match the signed file hash, or the file holds a damaged signature entry\n"
    "  2  bad usage, unreadable or unwritable file, an output that must not be replaced, a\n"
    "     --signature that is not a private signature\n"
    "  3  the document of a signed file could not be checked: not embedded and no --document, or\n"
    "     embedded encrypted and no right --document-password-file\n"
    "  4  another program was editing the signed file\n"
    "Nothing is written unless the exit status is 0.\n";

// The document of the signed file read from `input`, checked as verify checks it, before anything
// is signed: 0 it is the signed one, else the exit status (said why).
int CheckDocument(CSignatureFile& file, const std::string& input, const CParsedOptions& o) {
  // A file without an embedded copy is checked against the document it names, as the window
  // checks it, when no copy is given: the path only says where to look, the hash decides.
  std::string given = o.Value("--document");
  if (given.empty() && file.m_dwEmbeddedSize == 0 && !file.m_sFilePath.empty() &&
      records::FileExists(file.m_sFilePath))
    given = file.m_sFilePath;
  validation::SContainerVerdict judged;
  int rc = 0;
  if (!JudgeContainerFile(file, input, given, o.Value("--document-password-file"), nullptr, judged, rc))
    return rc;
  switch (records::DocumentForSigning(judged.documentMatches)) {
    case records::ESignDocument::kReady: return kExitOk;
    case records::ESignDocument::kMismatch:
      return Fail(kExitRefused, std::string(records::kSignMismatchText) + " (" + judged.documentNote + ")");
    case records::ESignDocument::kNotChecked: break;
  }
  std::string note = judged.documentNote;
  if (file.m_bEncrypt && !o.Has("--document-password-file"))
    note = "the embedded document is encrypted: give its password with --document-password-file";
  return Fail(kExitNotChecked, std::string(records::kSignNotCheckedText) + " (" + note + ")");
}

// The option combinations sign refuses; 0 when they fit together.
int CheckOptions(const CParsedOptions& o) {
  if (o.Has("--approve") == o.Has("--reject")) return Fail(kExitUsage, "give either --approve or --reject");
  if (o.Has("--embed") && o.Has("--no-embed"))
    return Fail(kExitUsage, "--embed and --no-embed exclude each other");
  if (!o.Has("--signature") || !o.Has("--password-file"))
    return Fail(kExitUsage, "sign needs --signature and --password-file (see --help)");
  if (o.Has("--encrypt-password-file") && o.Has("--no-embed"))
    return Fail(kExitUsage,
                "--encrypt-password-file encrypts the embedded document: it cannot go with --no-embed");
  if (o.Has("--status")) {
    const std::string st = o.Value("--status");
    if (st != "Released" && st != "Rejected" && st != "Ready for review")
      return Fail(kExitUsage, "--status must be \"Released\", \"Rejected\" or \"Ready for review\"");
  }
  return kExitOk;
}

// A new signed file of the document `input`: its path and name, the description's defaults and,
// when it is not embedded, its hash. An embedded document is hashed as it is embedded (one read,
// and the hash signed is that of the very bytes embedded); one that is not embedded is hashed here.
int StartNewDocument(const std::string& input, bool embed, records::CContainerSession& session) {
  CSignatureFile& file = session.File();
  char resolved[PATH_MAX];
  if (::realpath(input.c_str(), resolved) == nullptr)
    return Fail(kExitUsage, "cannot open document '" + input + "': " + std::strerror(errno));
  uint8_t digest[64];
  std::string error;
  CFileInStream probe;
  if (embed ? !probe.Open(resolved, &error) : !HashFileRange(resolved, 0, -1, digest, error))
    return Fail(kExitUsage, "cannot read document '" + input + "': " + error);
  probe.Close();
  // The document named on this command line is the one chosen: a save may embed it.
  session.ChooseDocument();
  std::string path;
  if (!ToFileText(resolved, path, "the document's path")) return kExitUsage;
  file.m_sFilePath = path;
  file.m_sFileName = BaseName(path);
  const records::SDescription defaults = session.NewDocumentDescription(file.m_sFileName);
  file.m_sTitle = *defaults.sTitle;
  file.m_sCreated = *defaults.sCreated;
  file.m_sVersion = *defaults.sVersion;
  file.m_sStatus = *defaults.sStatus;
  file.m_bEmbed = embed;
  if (!embed) file.SetFileHash(digest, 64);
  return kExitOk;
}

// The description fields given on the command line; false (said) when one cannot be stored.
bool ApplyDescriptionOptions(const CParsedOptions& o, CSignatureFile& file) {
  const struct {
    const char* option;
    std::string CSignatureFile::*field;
  } fields[] = {{"--title", &CSignatureFile::m_sTitle},
                {"--project-id", &CSignatureFile::m_sProjectID},
                {"--other", &CSignatureFile::m_sOther},
                {"--version", &CSignatureFile::m_sVersion},
                {"--status", &CSignatureFile::m_sStatus}};
  for (const auto& f : fields) {
    if (!o.Has(f.option)) continue;
    std::string text;
    if (!ToFileText(o.Value(f.option), text, f.option)) return false;
    file.*(f.field) = text;
  }
  return true;
}

int Run(const std::vector<std::string>& args) {
  OptionRules rules{
      {"--signature", "--password-file", "--out", "--encrypt-password-file", "--title", "--project-id",
       "--other", "--version", "--status", "--document", "--document-password-file"},
      {"--approve", "--reject", "--embed", "--no-embed"},
      1,
      1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  if (int rc = CheckOptions(o)) return rc;
  const std::string input = o.Positional()[0];
  const bool existing = Extension(input) == "sf";
  const bool describes = o.Has("--title") || o.Has("--project-id") || o.Has("--other") ||
                         o.Has("--version") || o.Has("--status");
  if (existing && (o.Has("--embed") || o.Has("--no-embed") || o.Has("--encrypt-password-file")))
    return Fail(kExitUsage, "embedding is chosen when the signed file is made, not for an existing one");
  if (!existing && (o.Has("--document") || o.Has("--document-password-file")))
    return Fail(kExitUsage, "--document and --document-password-file check the document of a signed file");
  if (o.Value("--password-file") == "-" && o.Value("--document-password-file") == "-")
    return Fail(kExitUsage, "only one password can come from standard input");

  CStderrLog log;
  records::CContainerSession session;
  CSignatureFile* file = &session.File();
  std::string target = o.Value("--out");
  // What the signing reads is never the file written; a signed file given is written back to itself
  // as every edit is.
  std::vector<std::string> inputs = {o.Value("--signature"), o.Value("--password-file"),
                                     o.Value("--encrypt-password-file")};
  if (!existing) inputs.push_back(input);
  // The signed file written is edited under its lock from the reading on.
  CEditLock lock;
  if (existing) {
    if (target.empty()) target = input;
    if (int rc = CheckOutput(target, inputs)) return rc;
    if (int rc = LockForEdit(target, lock)) return rc;
    if (int rc = OpenSession(session, input, &log)) return rc;
    if (describes && session.IsSigned())
      return Fail(kExitRefused, "the signed file holds a signature already: its description cannot change");
    if (int rc = CheckDocument(*file, input, o)) return rc;
  } else {
    if (int rc = StartNewDocument(input, !o.Has("--no-embed"), session)) return rc;
    if (target.empty()) target = DirName(input) + "/" + ToTerminal(session.SuggestedSaveName());
    if (int rc = CheckOutput(target, inputs)) return rc;
    if (int rc = LockForEdit(target, lock)) return rc;
  }
  if (describes && !ApplyDescriptionOptions(o, *file)) return kExitUsage;
  if (!existing || describes) file->ComputeFullHash();
  if (o.Has("--encrypt-password-file")) {
    std::string password;
    if (!ReadPassword(o.Value("--encrypt-password-file"), password)) return kExitUsage;
    if (password.empty()) return Fail(kExitUsage, "the encryption password is empty");
    file->m_bEncrypt = 1;
    file->SetEmbeddedPassword(password);
    SecureWipe(password.data(), password.size());
  }

  std::unique_ptr<CSignatureData> signer = LoadRecordFileAs(o.Value("--signature"), false, &log);
  if (!signer) return kExitUsage;
  if (!records::IsPrivateSignature(*signer))
    return Fail(kExitUsage, "'" + o.Value("--signature") + "': " + records::kNotPrivateSignature);
  if (!UnlockPrivateKey(*signer, o.Value("--password-file"))) return kExitRefused;

  // The date and the time zone of this computer travel inside the signature.
  time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  signer->m_tSignatureDate = now;
  signer->m_sTimeZone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  signer->m_nGMTDifference = static_cast<int32_t>(tm.tm_gmtoff / 60);
  signer->m_bExtraInfo = 1;

  auto signNow = [&]() -> int {
    if (validation::HasSignedBy(*file, *signer))
      std::cerr << "quillora-cli: note: this signature is on the file already; adding another one\n";
    log.AppendLine("Signing " + file->m_sFilePath + "\r\n");
    const bool signedOk = session.Sign(*signer, o.Has("--approve"), &log);
    signer->Clear();
    return signedOk ? kExitOk : Fail(kExitRefused, "Error Could not sign.");
  };
  // A new signed file embeds the document named on this command line and signs the hash of the
  // bytes embedded, between the embedding and the body; an existing one keeps the embedded document
  // it holds.
  if (!existing && file->m_bEmbed) {
    int signRc = kExitOk;
    int rc = SaveSession(session, target, &log, [&] { return (signRc = signNow()) == kExitOk; });
    if (signRc != kExitOk) return signRc;
    if (rc != kExitOk) return rc;
  } else {
    if (int rc = signNow()) return rc;
    if (int rc = SaveSession(session, target, &log)) return rc;
  }
  // The signed file as the window's status line shows it after the signing validated it: its
  // document was checked above (a signed file's) or hashed here (a new one's).
  session.NoteDocumentChecked();
  std::cout << session.Summary().headline << "\n" << target << "\n";
  return kExitOk;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("sign", "sign a document or a signed file (*.SF)", cli::Run);
