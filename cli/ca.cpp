// quillora-cli ca: the root key of an installation and the company certificates it issues.
#include <cstdio>
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signing.h"
#include "records/validation.h"

namespace cli {
namespace {

// Makes a root key pair or uses an existing one to issue company certificates. Run picks the
// subcommand from the first argument and hands the rest to Init or Issue, whose result becomes the
// exit status. Both check their options and the output path before any key is generated, then
// generate, save and clear the record. The link between them is the root key file: Init writes it,
// and Issue loads and unlocks it to certify a new company key.
const char kUsage[] =
    "Usage: quillora-cli ca init --words 128|256 --password-file F --out ROOT.KEY\n"
    "       quillora-cli ca issue REQUEST.UCI --root ROOT.KEY --password-file F --id N\n"
    "                             --valid-to YYYY-MM-DD --out COMPANY.QVT\n\n"
    "init   generates a root key pair of 128 words (4096 bits) or 256 words (8192 bits), stores it\n"
    "       encrypted under the password of F and prints the modulus line for an installation file.\n"
    "issue  generates a company key pair for an unsigned certificate request (*.UCI), keeps its\n"
    "       private key encrypted under the applicant's password, certifies it with the root key\n"
    "       (password in F) and writes the company certificate (*.QVT).\n"
    "Passwords are read from a file, or from standard input for '-'.\n";

const char kRootName[] = "Quillora Certificate";

// Big-endian hexadecimal of a modulus given as words, least significant first.
std::string ModulusHex(const CSignatureData& r) {
  // Walks from the highest word down, since the most significant word is stored last. Each word is
  // padded to 8 digits, so inner zeros survive: the words {0x1, 0xAB} give 000000AB00000001. The
  // buffer holds those 8 digits and the terminating zero.
  std::string hex;
  char buf[9];
  for (int i = r.m_nKeyWords; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%08X", r.m_pPublicKey[static_cast<size_t>(i)]);
    hex += buf;
  }
  return hex;
}

int Init(const std::vector<std::string>& args) {
  OptionRules rules{{"--words", "--password-file", "--out"}, {}, 0, 0};
  CParsedOptions o;
  // A result of 0 or more is an exit status to return at once; a negative one means the options
  // were parsed and work goes on.
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  std::string words = o.Value("--words");
  if (words != "128" && words != "256") return Fail(kExitUsage, "--words must be 128 or 256");
  if (!o.Has("--password-file") || !o.Has("--out"))
    return Fail(kExitUsage, "ca init needs --password-file and --out (see --help)");
  if (int rc = CheckOutput(o.Value("--out"), {o.Value("--password-file")})) return rc;
  std::string password;
  if (!ReadPassword(o.Value("--password-file"), password)) return kExitUsage;
  if (password.empty()) return Fail(kExitUsage, "the password is empty");

  CStderrLog log;
  CSignatureData root;
  root.Clear();
  root.m_bIsCertificate = 1;
  root.m_sCertificateName = kRootName;
  root.m_nCertificateID = words == "256" ? 1 : 0;
  // A word has 32 bits, so 128 words are announced as 4096 bits and 256 as 8192.
  std::cerr << "Generating a " << std::stoi(words) * 32 << " bit root key, this takes a while..\n";
  if (!GenerateKeyPair(root, std::stoi(words), &log)) return Fail(kExitRefused, "key generation failed");
  root.m_bSavePasswordHash = 0;
  records::SetPassword(root, password);
  if (!SaveRecordFile(o.Value("--out"), root, &log)) return kExitUsage;
  // The modulus line alone goes to standard output, after the key file is saved; the progress
  // message above goes to standard error, so the line can be redirected into a file.
  std::cout << "RootModulus" << words << "=" << ModulusHex(root) << "\n";
  root.Clear();
  return kExitOk;
}

int Issue(const std::vector<std::string>& args) {
  // One positional argument is required, the request file, which is why Positional()[0] is read
  // below without a further check.
  OptionRules rules{{"--root", "--password-file", "--id", "--valid-to", "--out"}, {}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  for (const char* required : {"--root", "--password-file", "--id", "--valid-to", "--out"})
    if (!o.Has(required))
      return Fail(kExitUsage, std::string("ca issue needs ") + required + " (see --help)");
  int id = 0;
  try {
    size_t used = 0;
    id = std::stoi(o.Value("--id"), &used);
    // std::stoi stops at the first character that is no digit, so "12x" yields 12 with used at 2
    // of 3 characters. The throw sends this case to the same message as text without a number or a
    // value too large for int.
    if (used != o.Value("--id").size()) throw std::invalid_argument("id");
  } catch (const std::exception&) {
    return Fail(kExitUsage, "--id must be a number");
  }
  if (id <= 0) return Fail(kExitUsage, "--id must be above 0 (id 0 is the demonstration certificate)");
  time_t validTo = 0;
  if (!ParseDate(o.Value("--valid-to"), validTo))
    return Fail(kExitUsage, "--valid-to must be a date YYYY-MM-DD");
  if (int rc =
          CheckOutput(o.Value("--out"), {o.Positional()[0], o.Value("--root"), o.Value("--password-file")}))
    return rc;

  CStderrLog log;
  std::unique_ptr<CSignatureData> request = LoadRecordFileAs(o.Positional()[0], true, &log);
  if (!request) return kExitUsage;
  // The new private key will be protected by the applicant's password, so a request without a
  // full-length hash is turned away before the root key is loaded.
  if (request->m_pPasswordHASH.size() != CSignatureData::kHashSize)
    return Fail(kExitUsage, "the request carries no password: it cannot protect a private key");
  std::unique_ptr<CSignatureData> root = LoadRecordFileAs(o.Value("--root"), true, &log);
  if (!root) return kExitUsage;
  // The key length tells a root from a company certificate here: company keys are generated below
  // with 64 words, so a company certificate passed as --root is refused.
  if (root->m_nKeyWords != 128 && root->m_nKeyWords != 256)
    return Fail(kExitUsage, "'" + o.Value("--root") + "' is not a root key");
  if (!UnlockPrivateKey(*root, o.Value("--password-file"))) return kExitRefused;

  // The certificate flag and id are set before key generation and certification, so both steps
  // work on their final values.
  request->m_bIsCertificate = 1;
  request->m_nCertificateID = id;
  if (!GenerateKeyPair(*request, 64, &log)) return Fail(kExitRefused, "key generation failed");
  if (!signing::Certify(*request, *root, validTo, &log)) {
    root->Clear();
    return Fail(kExitRefused, "Error could not certify signature");
  }
  root->Clear();
  // The certificate's private key stays encrypted under the applicant's password.
  records::PrepareForFileKind(*request, records::RecordFileKind::kCertificate);
  request->m_bSavePasswordHash = 0;
  if (!SaveRecordFile(o.Value("--out"), *request, &log)) return kExitUsage;
  // The check runs on a copy, so the issued record is not touched by it. A failure only prints a
  // note: the file is already written, and the exit status stays kExitOk, because a root unknown
  // to this installation can still be the intended one.
  CSignatureData check;
  request->CopyTo(check);
  if (!validation::Validate(check, nullptr, nullptr))
    std::cerr
        << "quillora-cli: note: this installation does not trust the root key that issued the certificate\n";
  request->Clear();
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    // Asking for help succeeds, while a missing subcommand prints the same text but counts as a
    // usage error.
    return args.empty() ? kExitUsage : kExitOk;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "init") return Init(rest);
  if (args[0] == "issue") return Issue(rest);
  return Fail(kExitUsage, "unknown ca command '" + args[0] + "' (see 'quillora-cli ca --help')");
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("ca", "root key of an installation, issuing company certificates", cli::Run);
