/*
 * Pins the exact text made from records and signature files: hash strings, the report on a person
 * or a company, the status line of one signer and the information page of a signed file. Fields
 * are set directly, with short invented keys and signatures, and nothing is serialized or verified
 * on the way. Whole strings are compared for the most part, so spaces, tabs and CR LF line ends
 * count as much as the words.
 */
#include <gtest/gtest.h>

#include "record_fixtures.h"
#include "records/report_text.h"
#include "records/signature_file.h"

using namespace fixtures;
using records::GetFileInfoText;
using records::GetReportText;
using records::GetStatusLine;

// The words are stored least significant first and printed from the last one down. 0x12 loses its
// leading zeros and gives 12, while the word after it is padded to eight digits, 0000ABCD.
TEST(ReportText, HashText) {
  const uint32_t words[2] = {0x0000ABCD, 0x00000012};
  EXPECT_EQ(records::HashText(words, 2), "120000ABCD");
  std::vector<uint8_t> hash(64, 0x11);
  hash[63] = 0x0F;  // the most significant byte: its leading zero is dropped
  // The byte form runs the same way: byte 63 comes first as F, then 63 bytes of 11 give 126 ones,
  // 127 digits in all.
  EXPECT_EQ(records::HashText(hash.data(), hash.size()), "F" + std::string(126, '1'));
}

TEST(ReportText, SignatureReport) {
  CSignatureData r;
  FillPerson(r);
  r.SetPicture(nullptr, 0);
  r.m_nCertificateID = 7;
  r.m_pOriginalHASH.assign(64, 0);
  // Only the least significant byte is set, so the report shows just AB and none of the 126 zeros
  // before it.
  r.m_pOriginalHASH[0] = 0xAB;
  r.SetSigKey(kSigKey.data(), kSigKey.size());
  // A count of 1 takes only the first word, which is why the report calls both document signatures
  // 32bit and shows one digit for each.
  r.SetFileSig(kFileSig.data(), 1);
  r.SetFileInfoSig(kFileInfoSig.data(), 1);
  r.m_bExtraInfo = 1;
  r.m_sTimeZone = "CET";
  r.m_nGMTDifference = -90;
  // One hour past local midnight: the report prints the date alone, so the time of day must leave
  // no trace.
  r.m_tSignatureDate = LocalMidnight(2024, 5, 6) + 3600;
  EXPECT_EQ(GetReportText(r),
            "Name: Ann Example, Title: Engineer.\r\n"
            "Email: ann@example.com.\r\n"
            "Contact information: Room 4 \r\n"
            "Issued by Certificate ID: 7, Certificate Name: Acme.\r\n"
            "Signature Date: 2024-05-06. \r\n"
            "Time zone: CET, (GMT difference -1.50 hours).\r\n"
            "Valid from 2024-03-09, valid to 2026-12-31.\r\n\r\n"
            "Signature Hash SHA512: AB.\r\n\r\n"
            "RSA 96 bit Public Key: 99AABBCC5566778811223344.\r\n\r\n"
            "RSA 64bit Signature: B1B2B3B4A1A2A3A4.\r\n\r\n"
            "RSA 32bit File info Signature: 4.\r\n\r\n"
            "RSA 32bit File Hash Signature: 1.\r\n\r\n");

  // The minutes are divided by 60 and always carry a sign here: -90 gave -1.50, and 120 gives
  // +2.00.
  r.m_nGMTDifference = 120;
  EXPECT_NE(GetReportText(r).find("(GMT difference +2.00 hours)"), std::string::npos);

  // A demonstration signature without time zone: no date line and no validity line.
  CSignatureData demo;
  // The certificate id stays at the 0 of a new record and there is no signature, which leads to
  // the two lines on the missing certificate and the demo issuer.
  demo.m_sName = "D";
  demo.m_sTitle = "T";
  demo.m_sEmail = "e";
  EXPECT_EQ(GetReportText(demo),
            "Name: D, Title: T.\r\nEmail: e.\r\nContact information:  \r\n"
            "Is not signed by a valid certificate.\r\n"
            "Issued by 'Demo Company' for demo purposes.\r\n");
}

TEST(ReportText, CertificateReport) {
  // The same call picks the company wording from the record itself. The key counts as 64 bit
  // although 15 digits appear, because the leading zero of 0BADF00D is dropped.
  CSignatureData c;
  FillCompany(c);
  EXPECT_EQ(GetReportText(c),
            "Company/Certificate Name: Acme, Certificate ID 7.\r\n"
            "Company address: 1 Road.\r\n"
            "Company information: Makers of things.\r\n"
            "Signature issuer responsible or Company quality responsible:\r\n Bob.\r\n"
            "Signature issuer contact information:\r\n bob@acme.\r\n"
            "Certificate Issued by: Quillora.\r\n"
            "Valid from 2024-01-02, valid to 2030-01-02.\r\n\r\n"
            "RSA 64 bit Public Key: BADF00DCAFEBABE.\r\n\r\n");
}

TEST(ReportText, StatusLinesAndFileInfo) {
  const std::string d = std::string(44, '-') + "\r\n";
  CSignatureFile f;
  f.m_sFileName = "report.doc";
  f.m_sFilePath = "/home/ann/report.doc";
  f.m_sTitle = "Report";
  f.m_sVersion = "2";
  f.m_sStatus = "Released";
  // No hash is set yet, so the page has no hash line at all, whereas empty texts keep their
  // labels.
  EXPECT_EQ(GetFileInfoText(f), d + "Signature file info.\r\n" + d +
                                    "File Name   : report.doc \r\n"
                                    "File Path   : /home/ann/report.doc \r\n"
                                    "Title       : Report. \r\n"
                                    "Other       : .\r\n"
                                    "Project ID  : .\r\n"
                                    "Created     : .\r\n"
                                    "Version     : 2.\tStatus   : Released.\r\n" +
                                    d + "Signature status\r\n" + d + "\t\t\r\n" + d);

  std::vector<uint8_t> hash(64, 0x22);
  hash[63] = 0x0F;
  f.SetFileHash(hash.data(), hash.size());
  auto waiting = std::make_unique<CSignatureData>();
  waiting->m_sName = "Carl";
  auto signedEntry = std::make_unique<CSignatureData>();
  signedEntry->m_sName = "Ann";
  // The document signatures are what make this entry signed; m_nApproval then only chooses between
  // the two wordings.
  signedEntry->SetFileSig(kFileSig.data(), 1);
  signedEntry->SetFileInfoSig(kFileInfoSig.data(), 1);
  signedEntry->m_nApproval = 1;
  signedEntry->m_tSignatureDate = LocalMidnight(2024, 5, 6);
  EXPECT_EQ(GetStatusLine(*signedEntry), "Name: Ann,\t\t Signed as Approved, 2024-05-06.\r\n");
  signedEntry->m_nApproval = 0;
  EXPECT_EQ(GetStatusLine(*signedEntry), "Name: Ann,\t\t Signed as not Approved, 2024-05-06.\r\n");
  EXPECT_EQ(GetStatusLine(*waiting), "Name: Carl,\t\t Waiting for signature.\r\n");
  // The signed entry goes in first, the opposite of the order expected on the page, so the text
  // cannot match if the page just follows the list.
  f.m_SignatureList.push_back(std::move(signedEntry));
  f.m_SignatureList.push_back(std::move(waiting));
  f.m_sComments = "Looks fine.\r\n";

  std::string text = GetFileInfoText(f);
  // 19 + 127 characters, broken after the 73rd.
  std::string hashLine = "File Hash: SHA512: F" + std::string(126, '2');
  // Guards the worked numbers: 146 is twice 73, so the break leaves two lines of equal length.
  ASSERT_EQ(hashLine.size(), 146u);
  std::string expectedHash = hashLine.substr(0, 73) + "\r\n" + hashLine.substr(73) + "\r\n";
  EXPECT_NE(text.find("Released.\r\n" + expectedHash + d + "Signature status\r\n"), std::string::npos);
  // The entries in the order they are shown: whoever is waited for first.
  EXPECT_NE(text.find(d +
                      "\t\t\r\nName: Carl,\t\t Waiting for signature.\r\n"
                      "Name: Ann,\t\t Signed as not Approved, 2024-05-06.\r\n" +
                      d + d + "Comments\r\n" + d + "Looks fine.\r\n" + d),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - d.size()), d);
}
