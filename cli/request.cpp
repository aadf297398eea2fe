// quillora-cli request: the two request files with which a person (*.USI) or a company (*.UCI)
// applies for a signature or a certificate.
#include <iostream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli request --name N --email E --contact C [--title T] [--picture IMAGE]\n"
    "                            --password-file F --out X.USI\n"
    "       quillora-cli request --company NAME --address A --info I --responsible R\n"
    "                            --issuer-contact C [--logo IMAGE] --password-file F --out X.UCI\n\n"
    "Writes an uncertified signature request (*.USI) for a person, or an unsigned certificate\n"
    "request (*.UCI) for a company. The request carries the stretched hash of the password in F\n"
    "(or standard input for '-'): the private key made at certification is stored under it.\n"
    "Pictures must be JPEG files of at most 8 MiB.\n";

// Ties an option to the record field it fills through a pointer to member, so one loop serves both
// the person's and the company's form.
struct TextField {
  const char* option;
  std::string CSignatureData::*field;
  size_t limit;  // 0: none
};

// Copies the given options into their fields in table order and stops at the first bad one, after
// the error has been printed. Fields filled before that keep their new text, so the caller must
// give up the record on false.
bool FillTexts(const CParsedOptions& o, CSignatureData& r, const std::vector<TextField>& fields) {
  for (const TextField& f : fields) {
    // An absent option leaves its field untouched; whether a field is required is for the caller
    // to check afterwards.
    if (!o.Has(f.option)) continue;
    std::string text;
    if (!ToFileText(o.Value(f.option), text, f.option)) return false;
    // The length is taken after conversion to the single-byte set, so it counts characters, not
    // UTF-8 bytes: 512 letters "é" are 1024 bytes on the command line but still fit a limit of
    // 512. A text of exactly the limit passes.
    if (f.limit != 0 && text.size() > f.limit) {
      Fail(kExitUsage, std::string(f.option) + " is longer than " + std::to_string(f.limit) + " characters");
      return false;
    }
    r.*(f.field) = text;
  }
  return true;
}

// Checks the option combination and the target first, then fills the record, adds the picture,
// sets the password and saves. Nothing is written until the final save, so a failure in an earlier
// step leaves no request file behind.
int Run(const std::vector<std::string>& args) {
  OptionRules rules{{"--name", "--email", "--contact", "--title", "--picture", "--company", "--address",
                     "--info", "--responsible", "--issuer-contact", "--logo", "--password-file", "--out"},
                    {},
                    0,
                    0};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  // The mere presence of --company selects the form, even with an empty value; that case is
  // refused further down.
  const bool company = o.Has("--company");
  if (!o.Has("--password-file") || !o.Has("--out"))
    return Fail(kExitUsage, "request needs --password-file and --out (see --help)");
  // Options of the other form are refused rather than ignored, so a mixed command line cannot
  // yield a request that silently lacks some of what was typed.
  for (const char* personOnly : {"--name", "--email", "--contact", "--title", "--picture"})
    if (company && o.Has(personOnly))
      return Fail(kExitUsage, std::string(personOnly) + " belongs to a person's request, not with --company");
  for (const char* companyOnly : {"--address", "--info", "--responsible", "--issuer-contact", "--logo"})
    if (!company && o.Has(companyOnly))
      return Fail(kExitUsage, std::string(companyOnly) + " belongs to a company's request (--company)");
  // Only the picture option of the chosen form needs to be listed, as the other one has been
  // refused above.
  if (int rc = CheckOutput(o.Value("--out"),
                           {o.Value("--password-file"), o.Value(company ? "--logo" : "--picture")}))
    return rc;

  CSignatureData r;
  r.Clear();
  std::string picture = company ? "--logo" : "--picture";
  if (company) {
    r.m_bIsCertificate = 1;
    if (!FillTexts(o, r,
                   {{"--company", &CSignatureData::m_sCertificateName, 512},
                    {"--address", &CSignatureData::m_sCompanyAddress, 1024},
                    {"--info", &CSignatureData::m_sContact, 1024},
                    {"--responsible", &CSignatureData::m_sResponsible, 512},
                    {"--issuer-contact", &CSignatureData::m_sIssuerContact, 1024}}))
      return kExitUsage;
    if (r.m_sCertificateName.empty()) return Fail(kExitUsage, "the company name is empty");
  } else {
    // FillTexts skips absent options, so these fields must start out empty for the checks below to
    // notice a missing --name or --email.
    r.m_sName.clear();
    r.m_sTitle.clear();
    r.m_sEmail.clear();
    if (!FillTexts(o, r,
                   {{"--name", &CSignatureData::m_sName, 0},
                    {"--email", &CSignatureData::m_sEmail, 0},
                    {"--contact", &CSignatureData::m_sContact, 0},
                    {"--title", &CSignatureData::m_sTitle, 0}}))
      return kExitUsage;
    // The same checks, in the same order, as the signature request screen.
    if (r.m_sEmail.empty()) return Fail(kExitUsage, "Your email address is empty, please enter it.");
    if (r.m_sName.empty()) return Fail(kExitUsage, "Your name field is empty, please enter it.");
    if (r.m_sContact.empty()) return Fail(kExitUsage, "Your contact info is empty, please enter it.");
  }
  // The picture is optional, but one that was named and cannot be used ends the command instead of
  // being left out.
  if (o.Has(picture)) {
    std::vector<uint8_t> jpeg;
    if (!ReadJpegPicture(o.Value(picture), jpeg)) return kExitUsage;
    r.SetPicture(jpeg.data(), jpeg.size());
  }
  std::string password;
  if (!ReadPassword(o.Value("--password-file"), password)) return kExitUsage;
  // ReadPassword can succeed with an empty password, so this needs a check of its own before the
  // hash is made.
  if (password.empty()) return Fail(kExitUsage, "the password is empty: a request needs one");
  records::SetPassword(r, password);
  // The plain password is needed only to set the hash; it is overwritten here, while the buffer
  // still belongs to the string.
  SecureWipe(password.data(), password.size());
  // The kind passed here follows from --company, not from the extension given with --out.
  records::PrepareForFileKind(
      r, company ? records::RecordFileKind::kCertificateRequest : records::RecordFileKind::kSignatureRequest);
  CStderrLog log;
  if (!SaveRecordFile(o.Value("--out"), r, &log)) return kExitUsage;
  r.Clear();
  return kExitOk;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("request", "write a signature request (*.USI) or a certificate request (*.UCI)",
                     cli::Run);
