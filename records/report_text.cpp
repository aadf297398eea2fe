/*
 * Builds the plain text shown for signature records and signed files: a full report on one record,
 * a one-line status per signer, a short verdict, a date prompt and a summary of a whole signed
 * file. The report and the summary grow a string section by section, and optional sections are
 * left out when their data is empty. Hashes, keys and signatures go through HashText, calendar
 * dates through DateText. The functions keep no state between calls and only read the records they
 * are given; report lines end in CR LF.
 */
#include "records/report_text.h"
#include "records/log_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "crypto/bignum.h"
#include "records/entry_order.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signature_file.h"

namespace records {
namespace {

// Carries its own line ending, so callers append it directly before or after other text.
const std::string kDivider = std::string(44, '-') + "\r\n";

}  // namespace

std::string HashText(const uint32_t* words, size_t count) {
  std::string text = CBigNumber::BNToText(words, count, 16);
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Packs the bytes into little-endian words so that both overloads share one conversion. The word
// count rounds up and the words start at zero, so a short tail is padded with high zero bytes: 5
// bytes give 2 words, and 01 02 03 04 becomes 0x04030201.
std::string HashText(const uint8_t* bytes, size_t length) {
  std::vector<uint32_t> words((length + 3) / 4, 0);
  for (size_t i = 0; i < length; ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return HashText(words.data(), words.size());
}

// Goes through LocalDate, so the text shows the same day that WriteDate stores. Month and day are
// padded to two digits, as in 2031-04-09.
std::string DateText(time_t t) {
  const SLocalDate date = LocalDate(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", date.year, date.month, date.day);
  return buf;
}

// The difference is in minutes and is printed as signed decimal hours: 330 gives +5.50, -90 gives
// -1.50.
std::string TimeZoneLine(const std::string& zone, int gmtDifference) {
  return Format("Time zone: %s, (GMT difference %+0.2f hours).\r\n", zone.c_str(),
                static_cast<double>(gmtDifference) / 60.0);
}

std::string DateCheckText(const std::string& zone, int gmtDifference, time_t when) {
  return TimeZoneLine(zone, gmtDifference) + "Date: " + DateText(when) +
         "\r\n\r\nPlease confirm the Date and Time zone.";
}

std::string GetReportText(const CSignatureData& r) {
  std::string s;
  if (r.m_bIsCertificate) {
    s += Format("Company/Certificate Name: %s, Certificate ID %i.\r\n", r.m_sCertificateName.c_str(),
                r.m_nCertificateID);
    s += Format("Company address: %s.\r\n", r.m_sCompanyAddress.c_str());
    s += Format("Company information: %s.\r\n", r.m_sContact.c_str());
    s += Format("Signature issuer responsible or Company quality responsible:\r\n %s.\r\n",
                r.m_sResponsible.c_str());
    s += Format("Signature issuer contact information:\r\n %s.\r\n", r.m_sIssuerContact.c_str());
    if (r.m_nCertificateID != 0) s += "Certificate Issued by: Quillora.\r\n";
  } else {
    s += Format("Name: %s, Title: %s.\r\n", r.m_sName.c_str(), r.m_sTitle.c_str());
    s += Format("Email: %s.\r\n", r.m_sEmail.c_str());
    s += Format("Contact information: %s \r\n", r.m_sContact.c_str());
    // A certificate ID of 0 marks a record without an issuing certificate; the validity dates
    // further down are skipped for it too.
    if (r.m_nCertificateID != 0) {
      s += Format("Issued by Certificate ID: %i, Certificate Name: %s.\r\n", r.m_nCertificateID,
                  r.m_sCertificateName.c_str());
    } else {
      s += "Is not signed by a valid certificate.\r\n";
      s += "Issued by 'Demo Company' for demo purposes.\r\n";
    }
    if (r.m_bExtraInfo) {
      s += Format("Signature Date: %s. \r\n", DateText(r.m_tSignatureDate).c_str());
      s += TimeZoneLine(r.m_sTimeZone, r.m_nGMTDifference);
    }
  }
  if (r.m_nCertificateID != 0)
    s += Format("Valid from %s, valid to %s.\r\n\r\n", DateText(r.m_tValidFrom).c_str(),
                DateText(r.m_tValidTo).c_str());
  if (!r.m_pOriginalHASH.empty())
    s += "Signature Hash SHA512: " + HashText(r.m_pOriginalHASH.data(), r.m_pOriginalHASH.size()) +
         ".\r\n\r\n";
  // The size in bits comes from the stored word count, not from the vector: 64 words print as
  // 2048.
  if (!r.m_pPublicKey.empty())
    s += Format("RSA %i bit Public Key: ", r.m_nKeyWords * 32) +
         HashText(r.m_pPublicKey.data(), r.m_pPublicKey.size()) + ".\r\n\r\n";
  if (!r.m_pSigKey.empty())
    s += Format("RSA %ibit Signature: ", r.m_nSigKeyWords * 32) +
         HashText(r.m_pSigKey.data(), r.m_pSigKey.size()) + ".\r\n\r\n";
  if (!r.m_pFileInfoSig.empty())
    s += Format("RSA %ibit File info Signature: ", r.m_nFileInfoSigWords * 32) +
         HashText(r.m_pFileInfoSig.data(), r.m_pFileInfoSig.size()) + ".\r\n\r\n";
  if (!r.m_pFileSig.empty())
    s += Format("RSA %ibit File Hash Signature: ", r.m_nFileSigWords * 32) +
         HashText(r.m_pFileSig.data(), r.m_pFileSig.size()) + ".\r\n\r\n";
  return s;
}

// The order of the tests matters: without file signatures the valid argument is ignored, and the
// approval is worded only once the signature has passed as valid.
const char* VerdictWords(const CSignatureData& record, bool valid) {
  if (!record.HasFileSignatures()) return kWaitingForSignature;
  if (!valid) return kSignatureNotValid;
  return record.m_nApproval ? kSignedAsApproved : kSignedAsNotApproved;
}

// Takes no verification result, unlike VerdictWords, so it tells only what the record states. Both
// format strings take exactly one text, the date.
std::string GetStatusLine(const CSignatureData& r) {
  std::string status = "Waiting for signature.";
  if (r.HasFileSignatures())
    status = Format(r.m_nApproval ? "Signed as Approved, %s." : "Signed as not Approved, %s.",
                    DateText(r.m_tSignatureDate).c_str());
  return Format("Name: %s,\t\t %s\r\n", r.m_sName.c_str(), status.c_str());
}

std::string GetFileInfoText(const CSignatureFile& f) {
  std::string s = kDivider + "Signature file info.\r\n" + kDivider;
  s += Format("File Name   : %s \r\n", f.m_sFileName.c_str());
  s += Format("File Path   : %s \r\n", f.m_sFilePath.c_str());
  s += Format("Title       : %s. \r\n", f.m_sTitle.c_str());
  s += Format("Other       : %s.\r\n", f.m_sOther.c_str());
  s += Format("Project ID  : %s.\r\n", f.m_sProjectID.c_str());
  s += Format("Created     : %s.\r\n", f.m_sCreated.c_str());
  s += Format("Version     : %s.\tStatus   : %s.\r\n", f.m_sVersion.c_str(), f.m_sStatus.c_str());
  if (!f.m_pFileHash.empty()) {
    std::string hash = "File Hash: SHA512: " + HashText(f.m_pFileHash.data(), f.m_pFileHash.size());
    // Splits the line at half its length, label included: with 128 hash digits and the
    // 19-character label, 147 / 2 = 73, so 54 digits stay on the first line and 74 follow.
    hash.insert(hash.size() / 2, "\r\n");
    s += hash + "\r\n";
  }
  s += kDivider + "Signature status\r\n" + kDivider + "\t\t\r\n";
  // DisplayOrder yields indexes into the list, so the signers are printed in that order while the
  // list itself stays as it is.
  for (size_t i : DisplayOrder(f.m_SignatureList)) s += GetStatusLine(*f.m_SignatureList[i]);
  s += kDivider;
  if (!f.m_sComments.empty()) s += kDivider + "Comments\r\n" + kDivider + f.m_sComments + kDivider;
  return s;
}

}  // namespace records
