// quillora-cli verify: validates a signed file and checks the document against its file hash.
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/printout_code.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli verify FILE.SF [--document PATH] [--printed CODE] [--json]\n\n"
    "Validates the certificates and signatures of a signed file (the validation log goes to\n"
    "standard error) and checks the document, the one given with --document or else the copy\n"
    "embedded in the file when it is not encrypted, against the signed file hash. Prints one\n"
    "status line per signature, or with --json one JSON object.\n"
    "Exit status: 0 valid and the document matches (or no document to check), 1 not valid or the\n"
    "document differs, 2 bad usage or unreadable input.\n\n"
    "--printed CODE checks a printed report against the file: CODE is the text of the QR code on\n"
    "its first page. Exit status then: 0 the printout belongs to the file and the file is valid,\n"
    "1 it does not belong or the file is not valid, 3 it belongs and the file is valid but no\n"
    "document was checked, 2 bad usage, unreadable input or not a printout code.\n";

// Exit status of --printed when the printout belongs and the file is valid, but no document was
// checked against the file hash.
constexpr int kExitPrintedNotChecked = 3;

// Whether a printout code names this file: its document hash and its full hash, the one computed
// from the description as read.
bool PrintoutBelongs(const CSignatureFile& file, const std::vector<uint8_t>& documentHash,
                     const std::vector<uint8_t>& fullHash) {
  return file.m_pFileHash == documentHash && file.m_pFileInfoHash == fullHash;
}

std::string JsonText(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

struct EntryReport {
  std::string name, email, verdict, date, certificateName;
  bool valid = false;
  int certificateId = 0;
};

int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--document", "--printed"}, {"--json"}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  const std::string path = o.Positional()[0];
  std::vector<uint8_t> printedDocument, printedFull;
  if (o.Has("--printed") && !records::ParsePrintoutCode(o.Value("--printed"), printedDocument, printedFull))
    return Fail(kExitUsage, "--printed: not the code of a printed report (QUILLORA-SF1:<hash>:<hash>)");
  CStderrLog log;
  std::unique_ptr<CSignatureFile> file = LoadContainer(path, &log);
  if (!file) return kExitUsage;

  std::vector<bool> entryValid;
  const bool valid = validation::ValidateContainer(*file, &log, &entryValid);

  // The document: given, or the plain embedded copy.
  int documentMatches = -1;  // -1 not checked
  std::string documentNote;
  uint8_t digest[64];
  std::string error;
  if (o.Has("--document")) {
    if (!HashFileRange(o.Value("--document"), 0, -1, digest, error))
      return Fail(kExitUsage, "cannot read document '" + o.Value("--document") + "': " + error);
    documentMatches = file->m_pFileHash.size() == 64 && std::memcmp(digest, file->m_pFileHash.data(), 64) == 0;
  } else if (file->HasEmbeddedFile() && !file->m_bEncrypt) {
    if (!HashFileRange(path, file->m_dwHeaderSize, file->m_dwEmbeddedSize, digest, error))
      return Fail(kExitUsage, "cannot read the embedded document of '" + path + "': " + error);
    documentMatches = file->m_pFileHash.size() == 64 && std::memcmp(digest, file->m_pFileHash.data(), 64) == 0;
  } else if (file->HasEmbeddedFile()) {
    documentNote = "the embedded document is encrypted: check it with 'quillora-cli export'";
  } else {
    documentNote = "no document to check: give it with --document";
  }

  std::vector<EntryReport> entries;
  size_t i = 0;
  for (const auto& s : file->m_SignatureList) {
    EntryReport e;
    e.name = ToTerminal(s->m_sName);
    e.email = ToTerminal(s->m_sEmail);
    if (s->HasFileSignatures()) {
      e.verdict = s->m_nApproval ? "approved" : "not approved";
      e.date = FormatDate(s->m_tSignatureDate);
    } else {
      e.verdict = "waiting";
    }
    e.valid = i < entryValid.size() && entryValid[i];
    e.certificateId = s->m_nCertificateID;
    e.certificateName = s->m_nCertificateID == 0 ? "Demo Company" : ToTerminal(s->m_sCertificateName);
    entries.push_back(e);
    ++i;
  }

  const bool ok = valid && documentMatches != 0;
  const bool printed = o.Has("--printed");
  const bool belongs = printed && PrintoutBelongs(*file, printedDocument, printedFull);
  if (o.Has("--json")) {
    std::ostringstream j;
    j << "{\"file\": " << JsonText(path) << ", \"valid\": " << (valid ? "true" : "false")
      << ", \"document_matches\": " << (documentMatches < 0 ? "null" : documentMatches ? "true" : "false");
    if (printed) j << ", \"printout_belongs\": " << (belongs ? "true" : "false");
    j << ", \"signatures\": [";
    for (size_t k = 0; k < entries.size(); ++k) {
      const EntryReport& e = entries[k];
      j << (k ? ", " : "") << "{\"name\": " << JsonText(e.name) << ", \"email\": " << JsonText(e.email)
        << ", \"verdict\": " << JsonText(e.verdict) << ", \"date\": " << (e.date.empty() ? "null" : JsonText(e.date))
        << ", \"valid\": " << (e.valid ? "true" : "false") << ", \"certificate_id\": " << e.certificateId
        << ", \"certificate_name\": " << JsonText(e.certificateName) << ", \"demonstration\": "
        << (e.certificateId == 0 ? "true" : "false") << "}";
    }
    j << "]}\n";
    std::cout << j.str();
  } else {
    for (const EntryReport& e : entries) {
      std::cout << e.name << " <" << e.email << ">: ";
      if (e.verdict == "waiting")
        std::cout << "waiting for signature";
      else
        std::cout << "signed as " << e.verdict << " on " << e.date;
      std::cout << ", " << (e.valid ? "valid" : "NOT VALID");
      if (e.certificateId == 0)
        std::cout << ", demonstration signature of 'Demo Company' (not secure)";
      else
        std::cout << ", certificate " << e.certificateId << " '" << e.certificateName << "'";
      std::cout << "\n";
    }
    if (documentMatches == 1) std::cout << "Document matches the signed file hash.\n";
    if (documentMatches == 0) std::cout << "Document does NOT match the signed file hash.\n";
    if (documentMatches < 0) std::cout << "Document not checked: " << documentNote << ".\n";
    std::cout << (ok ? "Signed file is valid.\n" : "Signed file is NOT valid.\n");
    if (printed)
      std::cout << (belongs ? "The printout belongs to this signed file.\n"
                            : "The printout does NOT belong to this signed file.\n");
  }
  if (printed && belongs && ok && documentMatches < 0) return kExitPrintedNotChecked;
  if (printed && !belongs) return kExitRefused;
  return ok ? kExitOk : kExitRefused;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("verify", "validate a signed file (*.SF) and check its document", cli::Run);
