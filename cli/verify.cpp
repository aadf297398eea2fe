// quillora-cli verify: validates a signed file and checks the document against its file hash.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/json_text.h"
#include "records/printout_code.h"
#include "records/signature_file.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"

namespace cli {
namespace {

using records::JsonFileText;
using records::JsonUtf8;

// The statuses are listed by precedence, not by number: a file with a demonstration signature
// whose document was also not checked is promised 5, not 3. Keep this text in step with what Run
// returns.
const char kUsage[] =
    "Usage: quillora-cli verify FILE.SF [--document PATH] [--password-file F] [--printed CODE] [--json]\n\n"
    "Validates the certificates and signatures of a signed file (the validation log goes to\n"
    "standard error) and checks the document against the signed file hash: the one given with\n"
    "--document, and the copy embedded in the file (decrypted with the password in F, or standard\n"
    "input for '-', when it is encrypted). Prints one status line per signature, or with --json one\n"
    "JSON object. Bytes after the end of the signed file are reported as a warning.\n"
    "A signed file proves each signature it lists and the document's hash; no signature covers the\n"
    "list of entries, so it does not prove that no signature was removed.\n"
    "Exit status (the first that applies):\n"
    "  2  bad usage or unreadable input\n"
    "  1  not valid: a signature or certificate is not valid, the document does not match, or no one\n"
    "     has signed the file (one that only waits for signers proves nothing either)\n"
    "  5  every signature valid, but a signed entry is a demonstration signature, which anyone can\n"
    "     make and which proves nothing (people still waited for do not count); the reason is printed\n"
    "  3  every signature valid, but the document was not checked (not embedded and no --document,\n"
    "     or embedded encrypted and no right --password-file); the reason is printed.\n"
    "  0  every signature valid, and the document checked and matching\n"
    "In --json, \"valid\" is true exactly with exit status 0; \"signatures_valid\" covers the\n"
    "signatures alone, \"demonstration\" says that a signed entry is a demonstration signature,\n"
    "\"document_note\" says why the document was not checked or does not match, \"file_note\" why\n"
    "the file proves nothing when no signature check says so (no one has signed it).\n\n"
    "--printed CODE checks a printed report against the file: CODE is the text of the QR code on\n"
    "its first page. Exit status then: 0 the printout belongs to the file and the file is valid,\n"
    "1 it does not belong or the file is not valid, 5 it belongs and the signatures are valid but\n"
    "one is a demonstration signature, 3 it belongs and the signatures are valid but no document\n"
    "was checked, 2 bad usage, unreadable input or not a printout code.\n";

// Whether a printout code names this file: its document hash and its full hash, the one computed
// from the description as read.
bool PrintoutBelongs(const CSignatureFile& file, const std::vector<uint8_t>& documentHash,
                     const std::vector<uint8_t>& fullHash) {
  // Whole vectors are compared, so a wrong length fails as a wrong byte does. A printout of the
  // same document under another description passes the first test and fails the second.
  return file.m_pFileHash == documentHash && file.m_pFileInfoHash == fullHash;
}

// The machine-readable verdict of an entry, as --json has always given it.
const char* const kJsonVerdict[] = {"approved", "not approved", "waiting"};

// The summary as text: one line per entry, the warnings and the document, then the headline, the
// counts and the reasons.
void PrintText(const validation::SVerdictSummary& summary, const validation::SContainerVerdict& verdict) {
  // The name, email, company and reason of an entry pass through ToTerminalLine before they are
  // printed; a new text field taken from an entry should do the same.
  for (const validation::SEntrySummary& e : summary.entries) {
    std::cout << ToTerminalLine(e.name) << " <" << ToTerminalLine(e.email)
              << ">: " << validation::VerdictWords(e);
    if (e.verdict != validation::EEntryVerdict::kWaiting) std::cout << ", " << e.date;
    std::cout << ", " << (e.valid ? "valid" : "NOT VALID");
    if (e.demonstration)
      std::cout << ", " << validation::kDemonstrationMark << " of 'Demo Company'";
    else
      std::cout << ", certificate " << e.certificateId << " '" << ToTerminalLine(e.company) << "'";
    if (!e.reason.empty()) std::cout << ": " << ToTerminalLine(e.reason);
    std::cout << "\n";
  }
  for (const std::string& w : verdict.warnings) std::cout << "Warning: " << w << ".\n";
  // documentMatches has three states: 1 is a match, 0 a mismatch, and a negative value means not
  // checked. The tests exclude one another, so at most one document line is printed, and the note
  // goes with the last two states.
  if (verdict.documentMatches == 1) std::cout << "Document matches the signed file hash.\n";
  if (verdict.documentMatches == 0)
    std::cout << "Document does NOT match the signed file hash: " << verdict.documentNote << ".\n";
  if (verdict.documentMatches < 0) std::cout << "Document not checked: " << verdict.documentNote << ".\n";
  std::cout << summary.headline << "\n" << validation::CountsLine(summary) << "\n";
  for (const std::string& reason : summary.reasons) std::cout << reason << "\n";
}

int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--document", "--password-file", "--printed"}, {"--json"}, 1, 1};
  CParsedOptions o;
  // A negative result means that the command goes on. Zero has to return as well, hence the test
  // for >= 0 and not a plain truth test.
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  const std::string path = o.Positional()[0];
  std::vector<uint8_t> printedDocument, printedFull;
  // The code is parsed before the file is loaded, so a malformed one ends with the usage status
  // whatever the file holds. The vectors receive the document hash and then the full hash, the
  // order PrintoutBelongs takes them in.
  if (o.Has("--printed") && !records::ParsePrintoutCode(o.Value("--printed"), printedDocument, printedFull))
    return Fail(kExitUsage, "--printed: not the code of a printed report (QUILLORA-SF1:<hash>:<hash>)");
  CStderrLog log;
  std::unique_ptr<CSignatureFile> file = LoadContainer(path, &log);
  if (!file) return kExitUsage;

  validation::SContainerVerdict verdict;
  // This rc lives inside the if statement and carries the status of a judging that could not be
  // completed. A document that does not match is no such failure: it comes back in
  // verdict.documentMatches and is printed with the rest.
  if (int rc = 0;
      !JudgeContainerFile(*file, path, o.Value("--document"), o.Value("--password-file"), &log, verdict, rc))
    return rc;
  const validation::SVerdictSummary summary = validation::Summarize(*file, verdict, CheckedAt());
  const std::string& documentNote = verdict.documentNote;
  const int documentMatches = verdict.documentMatches;

  // belongs is also false when no code was given, so it means something only together with
  // printed.
  const bool printed = o.Has("--printed");
  const bool belongs = printed && PrintoutBelongs(*file, printedDocument, printedFull);
  // A printout that is not this file's is refused whatever the file itself is.
  int rc = summary.exitStatus;
  // A file with exitStatus 0 still ends with kExitRefused when the code is that of another
  // printout. A matching code leaves rc alone, so it cannot improve the status of a bad file.
  if (printed && !belongs) rc = kExitRefused;
  if (o.Has("--json")) {
    std::ostringstream j;
    // "valid" is taken from the final rc, after the printout check, so it can be false while
    // "signatures_valid" is true. An unchecked document gives "document_matches" null, which keeps
    // it apart from a mismatch, given as false.
    j << "{\"file\": " << JsonUtf8(path) << ", \"valid\": " << (rc == kExitOk ? "true" : "false")
      << ", \"signatures_valid\": " << (verdict.signaturesValid ? "true" : "false")
      << ", \"demonstration\": " << (summary.demonstrations > 0 ? "true" : "false")
      << ", \"document_checked\": " << (documentMatches < 0 ? "false" : "true") << ", \"document_matches\": "
      << (documentMatches < 0 ? "null"
          : documentMatches   ? "true"
                              : "false")
      << ", \"document_note\": " << (documentNote.empty() ? "null" : JsonUtf8(documentNote))
      << ", \"file_note\": " << (verdict.fileNote.empty() ? "null" : JsonUtf8(verdict.fileNote))
      << ", \"exit_status\": " << rc;
    // The key is left out when --printed was not given, so a reader can tell "not asked" from
    // "does not belong".
    if (printed) j << ", \"printout_belongs\": " << (belongs ? "true" : "false");
    j << ", \"headline\": " << JsonUtf8(summary.headline)
      << ", \"counts\": {\"approved\": " << summary.approved << ", \"not_approved\": " << summary.notApproved
      << ", \"waiting\": " << summary.waiting << ", \"demonstration\": " << summary.demonstrations
      << "}, \"reasons\": [";
    for (size_t k = 0; k < summary.reasons.size(); ++k)
      j << (k ? ", " : "") << JsonFileText(summary.reasons[k]);
    j << "], \"warnings\": [";
    for (size_t k = 0; k < verdict.warnings.size(); ++k)
      j << (k ? ", " : "") << JsonUtf8(verdict.warnings[k]);
    j << "], \"signatures\": [";
    for (size_t k = 0; k < summary.entries.size(); ++k) {
      // The verdict word below is found by using the enum value as an index into kJsonVerdict, so
      // that array must keep the order of EEntryVerdict and grow with it.
      const validation::SEntrySummary& e = summary.entries[k];
      j << (k ? ", " : "") << "{\"name\": " << JsonFileText(e.name)
        << ", \"title\": " << JsonFileText(e.title) << ", \"email\": " << JsonFileText(e.email)
        << ", \"verdict\": " << JsonUtf8(kJsonVerdict[static_cast<int>(e.verdict)])
        << ", \"date\": " << (e.date.empty() ? "null" : JsonUtf8(e.date))
        << ", \"valid\": " << (e.valid ? "true" : "false")
        << ", \"reason\": " << (e.reason.empty() ? "null" : JsonFileText(e.reason))
        << ", \"certificate_id\": " << e.certificateId
        << ", \"certificate_name\": " << JsonFileText(e.company)
        << ", \"demonstration\": " << (e.demonstration ? "true" : "false") << "}";
    }
    j << "]}\n";
    std::cout << j.str();
  } else {
    PrintText(summary, verdict);
    if (printed)
      std::cout << (belongs ? "The printout belongs to this signed file.\n"
                            : "The printout does NOT belong to this signed file.\n");
  }
  return rc;
}

}  // namespace
}  // namespace cli

// The unnamed namespace gives Run internal linkage, so another command can have a Run of its own;
// cli::Run still names this one within the same source file.
QUILLORA_CLI_COMMAND("verify", "validate a signed file (*.SF) and check its document", cli::Run);
