// quillora-cli commands that work on a signed file without signing it: export of the embedded
// document, merge, waiting signers and comments.
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/byte_stream.h"
#include "records/container_file.h"
#include "records/container_session.h"
#include "records/edit_lock.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"

namespace cli {
namespace {

const char kExportUsage[] =
    "Usage: quillora-cli export FILE.SF OUT [--password-file F]\n\n"
    "Writes the document embedded in the signed file to OUT, decrypting it with the password in F\n"
    "(or standard input for '-') when it is encrypted, and checks it against the signed file hash.\n"
    "OUT is written only when the document matches; exit status 1 when it does not.\n";

int Export(const std::vector<std::string>& args) {
  OptionRules rules{{"--password-file"}, {}, 2, 2};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kExportUsage, o); rc >= 0) return rc;
  const std::string path = o.Positional()[0], out = o.Positional()[1];
  // This runs before the container is loaded, so OUT can name neither the signed file nor the
  // password file. Without --password-file the second entry is empty and is skipped.
  if (int rc = CheckOutput(out, {path, o.Value("--password-file")})) return rc;
  CStderrLog log;
  std::unique_ptr<CSignatureFile> file = LoadContainer(path, &log);
  if (!file) return kExitUsage;
  if (!file->HasEmbeddedFile()) return Fail(kExitRefused, "the signed file holds no embedded document");
  // 64 bytes is the length of a SHA-512 digest. Without a hash of that length there is nothing to
  // compare the exported document with, so the command stops before asking for a password.
  if (file->m_pFileHash.size() != 64) return Fail(kExitRefused, "the signed file holds no file hash");

  if (file->m_bEncrypt) {
    if (!o.Has("--password-file"))
      return Fail(kExitUsage, "the embedded document is encrypted: give --password-file");
    std::string password;
    if (!ReadPassword(o.Value("--password-file"), password)) return kExitUsage;
    // An empty password counts as wrong without being tried. The answer is stored first so that
    // the password can be wiped before the branch that may return.
    bool right = !password.empty() && file->CheckEmbeddedPassword(password);
    SecureWipe(password.data(), password.size());
    if (!right) return Fail(kExitRefused, "Incorrect password");
  }
  // The target is written all at once, and only when the document matches the signed file hash.
  // A plain document is copied without lines; a decrypted one shows its progress and is readable by
  // its owner only, like the key that opened it.
  std::string error;
  const bool encrypted = file->m_bEncrypt != 0;
  const EExportResult result =
      ExportEmbeddedToFile(*file, *file->Source(), out, encrypted ? &log : nullptr, error,
                           encrypted ? EFileAccess::kOwnerOnly : EFileAccess::kShared);
  // Only kDone gives status 0. A mismatch is a refusal, status 1, while read and write failures
  // give status 2.
  switch (result) {
    case EExportResult::kDone: std::cout << "Document matches the signed file hash.\n"; return kExitOk;
    case EExportResult::kMismatch:
      return Fail(kExitRefused,
                  encrypted ? "the decrypted document does not match the signed file hash; nothing written"
                            : "the embedded document does not match the signed file hash; nothing written");
    case EExportResult::kReadFailed:
      // Only a plain document gets a message that names the path. For an encrypted one the break
      // leads to the general message after the switch, which does not tell a read failure from a
      // write failure.
      if (!encrypted) return Fail(kExitUsage, "cannot read the embedded document of '" + path + "'");
      break;
    case EExportResult::kWriteFailed:
      if (!encrypted) return Fail(kExitUsage, "cannot write '" + out + "': " + error);
      break;
    default: break;
  }
  return Fail(kExitUsage, "cannot export the embedded document");
}

const char kMergeUsage[] =
    "Usage: quillora-cli merge A.SF B.SF --out OUT.SF\n\n"
    "Adds the signatures and certificates of B that A lacks to a copy of A, written to OUT. Both\n"
    "must be signed files of the same document with the same description.\n";

int MergeCommand(const std::vector<std::string>& args) {
  OptionRules rules{{"--out"}, {}, 2, 2};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kMergeUsage, o); rc >= 0) return rc;
  if (!o.Has("--out")) return Fail(kExitUsage, "merge needs --out (see --help)");
  // The file merged into may be written back to itself, as every edit of a signed file is.
  if (int rc = CheckOutput(o.Value("--out"), {o.Positional()[1]})) return rc;
  CStderrLog log;
  // Declared before the session, so it is destroyed after it: C++ destroys locals in reverse
  // order. The same order is used in the other editing commands below.
  CEditLock lock;
  // The lock is for the output, the one file that changes, and is taken before A is read. When
  // --out names A itself, reading, merging and writing back all happen under this one lock, so no
  // other program that honours it can change A in between.
  if (int rc = LockForEdit(o.Value("--out"), lock)) return rc;
  records::CContainerSession a;
  if (int rc = OpenSession(a, o.Positional()[0], &log)) return rc;
  std::unique_ptr<CSignatureFile> b = LoadContainer(o.Positional()[1], &log);
  if (!b) return kExitUsage;
  // The session takes over B here, so b must not be used after this call. RunMerge depends on this
  // step having returned kReady; both refusals leave the output unwritten.
  switch (a.PrepareMerge(std::move(b))) {
    case records::EMergePrepare::kReady: break;
    case records::EMergePrepare::kNotSigned:
      return Fail(kExitRefused, "'" + o.Positional()[0] + "' holds no signature to merge into");
    default: return Fail(kExitRefused, "the two signed files are not of the same document");
  }
  // kNothingAdded is not an error: the save below still runs, so OUT is written even when B brings
  // nothing new, and the message reads "Added 0 signatures."
  switch (a.RunMerge(&log)) {
    case records::EMergeResult::kMerged:
    case records::EMergeResult::kNothingAdded: break;
    case records::EMergeResult::kUnreadable:
      return Fail(kExitRefused, "the merged signed file would be too large to read back; nothing written");
    case records::EMergeResult::kFailed:
      return Fail(kExitRefused, "a signed file or the merged result is not valid; nothing written");
  }
  // The count is taken from the session before the save but printed only after it, so a failed
  // save never reports added signatures.
  const int added = a.MergedSignatures();
  if (int rc = SaveSession(a, o.Value("--out"), &log)) return rc;
  std::cout << "Added " << added << " signature" << (added == 1 ? "" : "s") << ".\n";
  return kExitOk;
}

const char kAddSignerUsage[] =
    "Usage: quillora-cli add-signer FILE.SF PERSON.PSI\n\n"
    "Lists the person of a public signature information file as waiting to sign, after checking\n"
    "the person's certificate. The signed file is written back. A record that is not a certified\n"
    "public signature (a request, a damaged file) is refused with exit status 1.\n";

int AddSigner(const std::vector<std::string>& args) {
  OptionRules rules{{}, {}, 2, 2};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kAddSignerUsage, o); rc >= 0) return rc;
  CStderrLog log;
  CEditLock lock;
  // Locking, opening and saving all use the same path, so the whole read, change and write of the
  // signed file is covered by one lock. A file that stays busy ends the command with status 4.
  if (int rc = LockForEdit(o.Positional()[0], lock)) return rc;
  records::CContainerSession session;
  if (int rc = OpenSession(session, o.Positional()[0], &log)) return rc;
  // The false asks for a person's record instead of a company certificate. The extension is not
  // looked at here, so what the file holds is judged by the reader and then by AddWaitingSigner.
  std::unique_ptr<CSignatureData> person = LoadRecordFileAs(o.Positional()[1], false, &log);
  if (!person) return kExitUsage;
  // This comes before the record is handed to the session, so that even when a private signature
  // file is named, its private key does not go into the signed file, which others will receive.
  person->ClearPrivateKey();
  // A refusal returns before SaveSession, which is what leaves the file on disk as it was.
  if (!session.AddWaitingSigner(*person, &log))
    return Fail(kExitRefused, "the person's signature is not valid; nothing changed");
  if (int rc = SaveSession(session, o.Positional()[0], &log)) return rc;
  return kExitOk;
}

const char kRemoveUsage[] =
    "Usage: quillora-cli remove-waiting FILE.SF\n\n"
    "Removes every person still waited for from the signed file and writes it back.\n";

int RemoveWaiting(const std::vector<std::string>& args) {
  OptionRules rules{{}, {}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kRemoveUsage, o); rc >= 0) return rc;
  CStderrLog log;
  CEditLock lock;
  if (int rc = LockForEdit(o.Positional()[0], lock)) return rc;
  records::CContainerSession session;
  if (int rc = OpenSession(session, o.Positional()[0], &log)) return rc;
  // The count has to be taken before RemoveWaiting, since afterwards nobody is left to count. With
  // nobody waiting the file is still saved and the message reads "Removed 0 waiting signers."
  const int waiting = session.CountWaiting();
  session.RemoveWaiting();
  if (int rc = SaveSession(session, o.Positional()[0], &log)) return rc;
  std::cout << "Removed " << waiting << " waiting signer" << (waiting == 1 ? "" : "s") << ".\n";
  return kExitOk;
}

const char kCommentUsage[] =
    "Usage: quillora-cli comment FILE.SF --name N --text T\n\n"
    "Adds a comment by N to the signed file and writes it back. Comments are not signed: they\n"
    "change no signature.\n";

int Comment(const std::vector<std::string>& args) {
  OptionRules rules{{"--name", "--text"}, {}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kCommentUsage, o); rc >= 0) return rc;
  // Has() tests presence, not content: "--text=" counts as given and passes with an empty text.
  if (!o.Has("--name") || !o.Has("--text")) return Fail(kExitUsage, "comment needs --name and --text");
  std::string name, text;
  // Both texts are converted before the lock is taken, so a character that cannot be stored is
  // refused without holding up other programs. The || stops at the first failure, so a single
  // error line is printed, naming the option at fault.
  if (!ToFileText(o.Value("--name"), name, "--name") || !ToFileText(o.Value("--text"), text, "--text"))
    return kExitUsage;
  CStderrLog log;
  CEditLock lock;
  if (int rc = LockForEdit(o.Positional()[0], lock)) return rc;
  records::CContainerSession session;
  if (int rc = OpenSession(session, o.Positional()[0], &log)) return rc;
  session.AddComment(name, text);
  if (int rc = SaveSession(session, o.Positional()[0], &log)) return rc;
  return kExitOk;
}

}  // namespace
}  // namespace cli

// Each of these lines defines a static object whose constructor adds the command to Registry()
// before main() looks it up. The object's name is built from the line number, so two registrations
// on one source line would clash.
QUILLORA_CLI_COMMAND("export", "write the embedded document of a signed file, checked", cli::Export);
QUILLORA_CLI_COMMAND("merge", "merge the signatures of two signed files of one document", cli::MergeCommand);
QUILLORA_CLI_COMMAND("add-signer", "list a person (*.PSI) as waiting to sign", cli::AddSigner);
QUILLORA_CLI_COMMAND("remove-waiting", "remove the persons still waited for", cli::RemoveWaiting);
QUILLORA_CLI_COMMAND("comment", "add a comment to a signed file", cli::Comment);
