// quillora-cli verify: validates a signed file and checks the document against its file hash.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "crypto/secure_buffer.h"
#include "records/printout_code.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli verify FILE.SF [--document PATH] [--password-file F] [--printed CODE] [--json]\n\n"
    "Validates the certificates and signatures of a signed file (the validation log goes to\n"
    "standard error) and checks the document against the signed file hash: the one given with\n"
    "--document, and the copy embedded in the file (decrypted with the password in F, or standard\n"
    "input for '-', when it is encrypted). Prints one status line per signature, or with --json one\n"
    "JSON object. Bytes after the end of the signed file are reported as a warning.\n"
    "Exit status:\n"
    "  0  every signature valid, and the document checked and matching\n"
    "  1  not valid: a signature or certificate is not valid, or the document does not match\n"
    "  2  bad usage or unreadable input\n"
    "  3  every signature valid, but the document was not checked (not embedded and no --document,\n"
    "     or embedded encrypted and no right --password-file); the reason is printed.\n"
    "In --json, \"valid\" is true exactly with exit status 0; \"signatures_valid\" covers the\n"
    "signatures alone, \"document_note\" says why the document was not checked or does not match.\n\n"
    "--printed CODE checks a printed report against the file: CODE is the text of the QR code on\n"
    "its first page. Exit status then: 0 the printout belongs to the file and the file is valid,\n"
    "1 it does not belong or the file is not valid, 3 it belongs and the signatures are valid but no\n"
    "document was checked, 2 bad usage, unreadable input or not a printout code.\n";

// Whether a printout code names this file: its document hash and its full hash, the one computed
// from the description as read.
bool PrintoutBelongs(const CSignatureFile& file, const std::vector<uint8_t>& documentHash,
                     const std::vector<uint8_t>& fullHash) {
  return file.m_pFileHash == documentHash && file.m_pFileInfoHash == fullHash;
}

// JSON string of UTF-8 text; control characters (also DEL and the C1 controls) as \u escapes.
std::string JsonText(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        unsigned code = c;
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(utf8[i + 1]) < 0xA0)
          code = static_cast<unsigned char>(utf8[++i]);  // U+0080..U+009F
        if (code < 0x20 || code >= 0x7F) {
          if (code >= 0xA0) {
            out += static_cast<char>(c);
            break;
          }
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", code);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
      }
    }
  }
  return out + "\"";
}

struct EntryReport {
  std::string name, email, verdict, date, certificateName;  // file text (Windows-1252)
  bool valid = false;
  int certificateId = 0;
};

// What was found about the document.
struct DocumentCheck {
  int matches = -1;    // 1 checked and matching, 0 not matching, -1 not checked
  std::string reason;  // why not checked, or why it does not match
};

bool SameHash(const uint8_t digest[64], const CSignatureFile& file) {
  return file.m_pFileHash.size() == 64 && std::memcmp(digest, file.m_pFileHash.data(), 64) == 0;
}

// The document embedded in the file, checked whatever the unsigned flags claim: the flags and the
// header sizes are covered by no signature, so they decide only how to check, never whether.
int CheckEmbedded(CSignatureFile& file, const std::string& path, const CParsedOptions& o, ILogSink* log,
                  DocumentCheck& check) {
  const uint64_t size = file.m_dwEmbeddedSize, header = file.m_dwHeaderSize, body = file.m_dwBodyOffset;
  if (size == 0) return kExitOk;  // nothing embedded
  if (header != CSignatureFile::kHeaderSize || body != CSignatureFile::kHeaderSize + size) {
    check.matches = 0;
    check.reason = "the header of the signed file gives sizes that do not fit together (embedded " +
                   std::to_string(size) + " bytes, header " + std::to_string(header) + ", body at " +
                   std::to_string(body) + ")";
    return kExitOk;
  }
  uint8_t digest[64];
  std::string error;
  if (!HashFileRange(path, header, static_cast<int64_t>(size), digest, error))
    return Fail(kExitUsage, "cannot read the embedded document of '" + path + "': " + error);
  if (SameHash(digest, file)) {
    check.matches = 1;  // the bytes as stored are the document (whatever the encryption flag says)
    return kExitOk;
  }
  if (!file.m_bEncrypt) {
    check.matches = 0;
    check.reason = "the embedded document does not match the signed file hash";
    return kExitOk;
  }
  if (!o.Has("--password-file")) {
    check.reason = "the embedded document is encrypted: give its password with --password-file";
    return kExitOk;
  }
  std::string password;
  if (!ReadPassword(o.Value("--password-file"), password)) return kExitUsage;
  bool right = !password.empty() && file.CheckEmbeddedPassword(password);
  SecureWipe(password.data(), password.size());
  if (!right) {
    check.reason = "the password given does not open the encrypted embedded document";
    return kExitOk;
  }
  if (file.AESDecryptEmbeddedFile(path, "", log)) {
    check.matches = 1;
  } else {
    check.matches = 0;
    check.reason = "the decrypted embedded document does not match the signed file hash";
  }
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--document", "--password-file", "--printed"}, {"--json"}, 1, 1};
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
  const bool signaturesValid = validation::ValidateContainer(*file, &log, &entryValid);

  // The document: the one given, and the embedded copy; each that is checked must match.
  DocumentCheck given, embedded;
  if (o.Has("--document")) {
    uint8_t digest[64];
    std::string error;
    if (!HashFileRange(o.Value("--document"), 0, -1, digest, error))
      return Fail(kExitUsage, "cannot read document '" + o.Value("--document") + "': " + error);
    given.matches = SameHash(digest, *file) ? 1 : 0;
    if (!given.matches) given.reason = "the document given does not match the signed file hash";
  }
  if (int rc = CheckEmbedded(*file, path, o, &log, embedded)) return rc;
  if (file->m_dwEmbeddedSize == 0 && !o.Has("--document"))
    embedded.reason = "the signed file holds no embedded document: give the document with --document";
  // Checked means every copy there is checked: an embedded copy that cannot be read without its
  // password stays unchecked beside a matching --document, since its encryption flag is unsigned.
  int documentMatches;
  std::string documentNote;
  if (given.matches == 0 || embedded.matches == 0) {
    documentMatches = 0;
    documentNote = given.matches == 0 ? given.reason : embedded.reason;
  } else if (file->m_dwEmbeddedSize != 0 ? embedded.matches == 1 : given.matches == 1) {
    documentMatches = 1;
  } else {
    documentMatches = -1;
    documentNote = embedded.reason;
    if (given.matches == 1) documentNote += " (the document given matches)";
  }

  std::vector<std::string> warnings;
  if (file->BytesAfterEnd() != 0)
    warnings.push_back(std::to_string(file->BytesAfterEnd()) +
                       " bytes after the end of the signed file are not part of it and were ignored");

  std::vector<EntryReport> entries;
  size_t i = 0;
  for (const auto& s : file->m_SignatureList) {
    EntryReport e;
    e.name = s->m_sName;
    e.email = s->m_sEmail;
    if (s->HasFileSignatures()) {
      e.verdict = s->m_nApproval ? "approved" : "not approved";
      e.date = FormatDate(s->m_tSignatureDate);
    } else {
      e.verdict = "waiting";
    }
    e.valid = i < entryValid.size() && entryValid[i];
    e.certificateId = s->m_nCertificateID;
    e.certificateName = s->m_nCertificateID == 0 ? "Demo Company" : s->m_sCertificateName;
    entries.push_back(e);
    ++i;
  }

  const bool printed = o.Has("--printed");
  const bool belongs = printed && PrintoutBelongs(*file, printedDocument, printedFull);
  // A printout that is not this file's is refused whatever the file itself is.
  const int rc = !signaturesValid || documentMatches == 0 || (printed && !belongs) ? kExitRefused
                 : documentMatches < 0                                             ? kExitNotChecked
                                                                                   : kExitOk;
  if (o.Has("--json")) {
    std::ostringstream j;
    j << "{\"file\": " << JsonText(path) << ", \"valid\": " << (rc == kExitOk ? "true" : "false")
      << ", \"signatures_valid\": " << (signaturesValid ? "true" : "false")
      << ", \"document_checked\": " << (documentMatches < 0 ? "false" : "true") << ", \"document_matches\": "
      << (documentMatches < 0 ? "null"
          : documentMatches   ? "true"
                              : "false")
      << ", \"document_note\": " << (documentNote.empty() ? "null" : JsonText(documentNote))
      << ", \"exit_status\": " << rc;
    if (printed) j << ", \"printout_belongs\": " << (belongs ? "true" : "false");
    j << ", \"warnings\": [";
    for (size_t k = 0; k < warnings.size(); ++k) j << (k ? ", " : "") << JsonText(warnings[k]);
    j << "], \"signatures\": [";
    for (size_t k = 0; k < entries.size(); ++k) {
      const EntryReport& e = entries[k];
      j << (k ? ", " : "") << "{\"name\": " << JsonText(ToTerminal(e.name))
        << ", \"email\": " << JsonText(ToTerminal(e.email)) << ", \"verdict\": " << JsonText(e.verdict)
        << ", \"date\": " << (e.date.empty() ? "null" : JsonText(e.date))
        << ", \"valid\": " << (e.valid ? "true" : "false") << ", \"certificate_id\": " << e.certificateId
        << ", \"certificate_name\": " << JsonText(ToTerminal(e.certificateName))
        << ", \"demonstration\": " << (e.certificateId == 0 ? "true" : "false") << "}";
    }
    j << "]}\n";
    std::cout << j.str();
  } else {
    for (const EntryReport& e : entries) {
      std::cout << ToTerminalLine(e.name) << " <" << ToTerminalLine(e.email) << ">: ";
      if (e.verdict == "waiting")
        std::cout << "waiting for signature";
      else
        std::cout << "signed as " << e.verdict << " on " << e.date;
      std::cout << ", " << (e.valid ? "valid" : "NOT VALID");
      if (e.certificateId == 0)
        std::cout << ", demonstration signature of 'Demo Company' (not secure)";
      else
        std::cout << ", certificate " << e.certificateId << " '" << ToTerminalLine(e.certificateName) << "'";
      std::cout << "\n";
    }
    for (const std::string& w : warnings) std::cout << "Warning: " << w << ".\n";
    if (documentMatches == 1) std::cout << "Document matches the signed file hash.\n";
    if (documentMatches == 0)
      std::cout << "Document does NOT match the signed file hash: " << documentNote << ".\n";
    if (documentMatches < 0) std::cout << "Document not checked: " << documentNote << ".\n";
    if (rc == kExitOk)
      std::cout << "Signed file is valid.\n";
    else if (rc == kExitNotChecked)
      std::cout
          << "The signatures are valid, but the document was not checked, so the signed file is not shown "
             "to be valid.\n";
    else
      std::cout << "Signed file is NOT valid.\n";
    if (printed)
      std::cout << (belongs ? "The printout belongs to this signed file.\n"
                            : "The printout does NOT belong to this signed file.\n");
  }
  return rc;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("verify", "validate a signed file (*.SF) and check its document", cli::Run);
