// quillora-cli inspect: the report texts of a record file or of a signed file. Reads only.
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/record_common.h"
#include "records/entry_order.h"
#include "records/record_stream.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "records/verdict.h"

namespace cli {
namespace {

const char kUsage[] =
    "Usage: quillora-cli inspect FILE\n\n"
    "Prints the report of a record file (*.UCI, *.QVT, *.USI, *.SIG, *.PSI), or for a signed file\n"
    "(*.SF) its file information with the signature status, followed by the report of every\n"
    "certificate and signature it holds. For a signed file, the fields that no signature covers are\n"
    "listed as not signed (anyone can change them without a trace), and bytes after the end of the\n"
    "file are reported as a warning. Nothing is written.\n";

// Texts from files reach the terminal with their control characters shown escaped; one-line
// fields lose their line breaks too, so no field can make a line of the report of its own.
void Print(const std::string& reportText) { std::cout << ToTerminalText(reportText); }

void EscapeFields(CSignatureData& r) {
  for (std::string* f : {&r.m_sName, &r.m_sTitle, &r.m_sEmail, &r.m_sCertificateName, &r.m_sTimeZone})
    *f = EscapeControls(*f, false);
  for (std::string* f : {&r.m_sContact, &r.m_sResponsible, &r.m_sIssuerContact, &r.m_sCompanyAddress})
    *f = EscapeControls(*f, true);
  if (r.m_pCertificate) EscapeFields(*r.m_pCertificate);
}

void EscapeFields(CSignatureFile& f) {
  for (std::string* t : {&f.m_sFileName, &f.m_sFilePath, &f.m_sTitle, &f.m_sProjectID, &f.m_sCreated,
                         &f.m_sVersion, &f.m_sStatus, &f.m_sCertificateName})
    *t = EscapeControls(*t, false);
  for (std::string* t : {&f.m_sOther, &f.m_sComments}) *t = EscapeControls(*t, true);
  for (auto& c : f.m_CertificateList) EscapeFields(*c);
  for (auto& s : f.m_SignatureList) EscapeFields(*s);
}

// The fields of a signed file that no signature covers, with their values: the stored path and
// name, the flags, the comments, and the dates and verdicts that do not come from a valid
// signature. Shown beside the report texts, which stay as they are; control characters escaped.
std::string NotSignedText(const CSignatureFile& f, const std::vector<bool>& entryValid) {
  auto yesNo = [](int flag) { return flag ? "yes" : "no"; };
  std::ostringstream out;
  out << "Not signed (no signature covers these; anyone can change them without a trace):\n"
      << "  File Name   : " << ToTerminalLine(f.m_sFileName) << "\n"
      << "  File Path   : " << ToTerminalLine(f.m_sFilePath) << "\n"
      << "  Flags       : embedded " << yesNo(f.m_bEmbed) << ", encrypted " << yesNo(f.m_bEncrypt)
      << ", compressed " << yesNo(f.m_bCompress) << "\n"
      << "  Comments    : every comment, with its name and date\n"
      << "  Valid from  : the \"Valid from\" date of every certificate and signature below\n";
  for (size_t i : records::DisplayOrder(f.m_SignatureList)) {
    const CSignatureData& s = *f.m_SignatureList[i];
    if (s.HasFileSignatures() && !(i < entryValid.size() && entryValid[i]))
      out << "  Signed on   : the date and verdict of '" << ToTerminalLine(s.m_sName)
          << "', whose signature is not valid\n";
  }
  return out.str();
}

int Run(const std::vector<std::string>& args) {
  OptionRules rules{{}, {}, 1, 1};
  CParsedOptions o;
  if (int rc = ParseOrExit(args, rules, kUsage, o); rc >= 0) return rc;
  const std::string path = o.Positional()[0];
  CStderrLog log;
  records::RecordFileKind kind;
  if (records::RecordFileKindFromPath(path, kind)) {
    std::unique_ptr<CSignatureData> record = LoadRecordFile(path, &log);
    if (!record) return kExitUsage;
    EscapeFields(*record);
    Print(records::GetReportText(*record));
    if (record->m_pCertificate) {
      std::cout << "\nCompany certificate:\n";
      Print(records::GetReportText(*record->m_pCertificate));
    }
    record->Clear();
    return kExitOk;
  }
  std::unique_ptr<CSignatureFile> file = LoadContainer(path, &log);
  if (!file) return kExitUsage;
  // Verdicts and dates travel inside the signatures: a silent validation brings them out.
  std::vector<bool> entryValid;
  validation::ValidateContainer(*file, nullptr, &entryValid);
  for (const std::string& w : validation::FileWarnings(*file)) std::cout << "Warning: " << w << ".\n";
  const std::string notSigned = NotSignedText(*file, entryValid);
  EscapeFields(*file);  // only shown, never written back
  Print(records::GetFileInfoText(*file));
  std::cout << notSigned;
  for (const auto& c : file->m_CertificateList) {
    std::cout << "\n";
    Print(records::GetReportText(*c));
  }
  for (size_t i : records::DisplayOrder(file->m_SignatureList)) {
    std::cout << "\n";
    Print(records::GetReportText(*file->m_SignatureList[i]));
  }
  return kExitOk;
}

}  // namespace
}  // namespace cli

QUILLORA_CLI_COMMAND("inspect", "print the report of a record file or a signed file", cli::Run);
