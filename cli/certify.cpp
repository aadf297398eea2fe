// quillora-cli certify: turns a person's request (*.USI) into a private signature (*.SIG), certified
// by a company certificate or as a demonstration signature.
#include <ctime>
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signing.h"
#include "records/validation.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli certify REQUEST.USI (--certificate COMPANY.QVT --password-file F | --demo)\n"
    "                            --out X.SIG [--public X.PSI]\n\n"
    "Generates the person's 2048-bit key pair from the system's random source, stores its private\n"
    "key encrypted under the password hash that the request carries, certifies it with the company\n"
    "certificate (its password in F, or standard input for '-') or, with --demo, makes a\n"
    "demonstration signature of the 'Demo Company', and writes the private signature. --public also\n"
    "writes the public signature information, which is safe to share.\n";

int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--certificate", "--password-file", "--out", "--public"}, {"--demo"}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  const bool demo = o.Has("--demo");
  // Equal values mean that both or neither were given, and either way the command stops. Past this
  // point exactly one of the two holds, so a company certificate is loaded exactly when demo is
  // false.
  if (demo == o.Has("--certificate"))
    return Fail(kExitUsage, "give either --certificate COMPANY.QVT or --demo (see --help)");
  if (!demo && !o.Has("--password-file")) return Fail(kExitUsage, "--certificate needs --password-file");
  if (!o.Has("--out")) return Fail(kExitUsage, "certify needs --out (see --help)");
  // Value() gives an empty string for an option that was not given, and CheckOutput skips empty
  // entries, so a demo run compares its outputs with the request alone.
  const std::vector<std::string> inputs = {o.Positional()[0], o.Value("--certificate"),
                                           o.Value("--password-file")};
  for (const char* output : {"--out", "--public"})
    if (o.Has(output))
      if (int rc = CheckOutput(o.Value(output), inputs)) return rc;

  CStderrLog log;
  std::unique_ptr<CSignatureData> company;
  if (!demo) {
    company = LoadRecordFileAs(o.Value("--certificate"), true, &log);
    if (!company) return kExitUsage;
    if (!validation::Validate(*company, nullptr, &log))
      return Fail(kExitRefused, "The certificate is not valid. Load a valid certificate. ");
    if (std::time(nullptr) > company->m_tValidTo)
      return Fail(kExitRefused, "The certificate date has expired. Load a valid certificate");
    // The password is read only after the certificate has passed validation and the expiry test,
    // so an unusable certificate never asks for it on standard input.
    if (!UnlockPrivateKey(*company, o.Value("--password-file"))) return kExitRefused;
  }
  std::unique_ptr<CSignatureData> person = LoadRecordFileAs(o.Positional()[0], false, &log);
  if (!person) return kExitUsage;
  if (person->m_pPasswordHASH.size() != CSignatureData::kHashSize)
    return Fail(kExitUsage, "the request carries no password: it cannot protect a private key");

  // 64 words of 32 bits make the 2048-bit key that the usage text names.
  if (!GenerateKeyPair(*person, 64, &log))
    return Fail(kExitRefused, "Key Generation failed, please try again.");
  if (demo) {
    person->m_nCertificateID = 0;
  } else {
    // The result is kept in ok so that the company record, whose private key was unlocked above,
    // is cleared before either outcome is acted on.
    bool ok = signing::Certify(*person, *company, company->m_tValidTo, &log);
    company->Clear();
    if (!ok) return Fail(kExitRefused, "Error could not certify signature");
  }
  records::PrepareForFileKind(*person, records::RecordFileKind::kPrivateSignature);
  // Set after PrepareForFileKind, so the flag is 0 when the record is written, whatever that call
  // chose.
  person->m_bSavePasswordHash = 0;
  if (!SaveRecordFile(o.Value("--out"), *person, &log)) return kExitUsage;
  if (o.Has("--public")) {
    // The public file is built from a clone, because the private key has to be removed from it
    // while person stays whole. The private signature is already on disk here, so a failure from
    // this point on returns status 2 but leaves the --out file in place.
    std::unique_ptr<CSignatureData> copy = person->Clone();
    if (!copy) return Fail(kExitUsage, "Error could not allocate memory for pSigCpy");
    copy->ClearPrivateKey();
    copy->m_bSavePrivateKey = 0;
    copy->m_bSavePasswordHash = 0;
    records::PrepareForFileKind(*copy, records::RecordFileKind::kPublicSignature);
    if (!SaveRecordFile(o.Value("--public"), *copy, &log)) return kExitUsage;
  }
  person->Clear();
  return kExitOk;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("certify", "certify a signature request into a private signature (*.SIG)", cli::Run);
