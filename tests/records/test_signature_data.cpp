/*
 * Checks the record as an object in memory: the values of a new one, what clearing wipes or keeps,
 * what a copy takes over and when two records count as the same. A helper gives the private and
 * public parts values unlike the defaults, so a field that is wrongly kept or lost shows up.
 */
#include <gtest/gtest.h>

#include "records/signature_data.h"

namespace {
const uint32_t kKey[3] = {3, 2, 1};
// Differs from kKey in the last word only, so a comparison that stops early would take the two for
// equal.
const uint32_t kOther[3] = {3, 2, 9};

void FillWithPrivateParts(CSignatureData& r) {
  r.m_sName = "Ann";
  r.m_sEmail = "ann@example.com";
  r.m_nCertificateID = 4;
  r.SetPublicKey(kKey, 3);
  r.m_nPublicExponent = 65537;
  r.m_pPasswordHASH.assign(64, 7);
  r.m_pPrivateKeyBuff.assign(32, 9);
  // The half-size components share one single-word array; only their presence and word count
  // matter to these tests.
  const uint32_t d[2] = {11, 12}, h[1] = {13};
  r.SetPrivateKey(d, 2, h, h, h, h, h, 1);
  r.SetSigKey(kKey, 3);
  r.SetFileSig(kKey, 2);
  r.SetFileInfoSig(kKey, 1);
  r.m_pOriginalHASH.assign(64, 1);
  const uint8_t pic[2] = {1, 2};
  r.SetPicture(pic, 2);
  r.m_pCertificate = std::make_unique<CSignatureData>();
  r.m_pCertificate->m_bIsCertificate = 1;
  r.m_pCertificate->m_sCertificateName = "Acme";
  r.m_bExtraInfo = 1;
  r.m_sTimeZone = "CET";
  r.m_nGMTDifference = 60;
  r.m_bFileValid = 1;
  r.m_nApproval = 1;
}
}  // namespace

TEST(SignatureData, NewAndClearedRecords) {
  CSignatureData r;
  EXPECT_EQ(r.m_sName, "Dummy Name");
  EXPECT_EQ(r.m_sTitle, "Dummy Title");
  EXPECT_EQ(r.m_sCertificateName, "");
  EXPECT_EQ(r.m_nCertificateID, 0);
  EXPECT_EQ(r.m_bSavePasswordHash, 1);
  EXPECT_EQ(r.m_bSavePrivateKey, 1);
  // A new record has an empty validity period: both ends are the same moment.
  EXPECT_EQ(r.m_tValidFrom, r.m_tValidTo);
  EXPECT_NE(r.m_tSignatureDate, 0);

  FillWithPrivateParts(r);
  r.m_bIsCertificate = 0;
  // Clearing does not bring back the state of a new record: the names become dashes instead of the
  // dummy texts, and the certificate id survives.
  r.Clear();
  EXPECT_EQ(r.m_sName, "---");
  EXPECT_EQ(r.m_sTitle, "---");
  EXPECT_EQ(r.m_sEmail, "---");
  EXPECT_EQ(r.m_sContact, "");
  EXPECT_EQ(r.m_nCertificateID, 4);  // kept
  EXPECT_FALSE(r.m_pCertificate);
  EXPECT_TRUE(r.m_pPublicKey.empty());
  EXPECT_EQ(r.m_nKeyWords, 0);
  EXPECT_TRUE(r.m_pD.empty());
  EXPECT_EQ(r.m_bPrivateKeysLoaded, 0);
  EXPECT_TRUE(r.m_pPasswordHASH.empty());
  EXPECT_TRUE(r.m_pPrivateKeyBuff.empty());
  EXPECT_TRUE(r.m_pFileSig.empty());
  EXPECT_EQ(r.m_nFileSigWords, 0);
  EXPECT_EQ(r.m_bExtraInfo, 0);
  EXPECT_EQ(r.m_sTimeZone, "");
  EXPECT_EQ(r.m_nPictureSize, 0);
}

TEST(SignatureData, ClearPrivateKeyKeepsTheEncryptedBlock) {
  CSignatureData r;
  FillWithPrivateParts(r);
  r.ClearPrivateKey();
  EXPECT_EQ(r.m_bPrivateKeysLoaded, 0);
  EXPECT_EQ(r.m_nPrivateWords, 0);
  EXPECT_EQ(r.m_nHalfWords, 0);
  EXPECT_TRUE(r.m_pQinv.empty());
  // The encrypted block has to stay, as the plain key can be recovered from it later with the
  // password hash.
  EXPECT_EQ(r.m_pPrivateKeyBuff.size(), 32u);
  EXPECT_EQ(r.m_nKeyWords, 3);  // the public key stays too
}

TEST(SignatureData, CopyToCopiesWhatTheRulesSay) {
  CSignatureData r;
  FillWithPrivateParts(r);
  CSignatureData t;
  ASSERT_TRUE(r.CopyTo(t));
  EXPECT_EQ(t.m_sName, "Ann");
  EXPECT_EQ(t.m_pPublicKey, r.m_pPublicKey);
  EXPECT_EQ(t.m_pD, r.m_pD);
  EXPECT_EQ(t.m_nHalfWords, 1);
  EXPECT_EQ(t.m_pPasswordHASH, r.m_pPasswordHASH);
  ASSERT_TRUE(t.m_pCertificate);
  // The certificate is owned through a unique_ptr, so the copy needs an object of its own; sharing
  // the pointer would delete it twice.
  EXPECT_NE(t.m_pCertificate.get(), r.m_pCertificate.get());
  EXPECT_EQ(t.m_pCertificate->m_sCertificateName, "Acme");
  EXPECT_EQ(t.m_nFileInfoSigWords, 1);
  EXPECT_EQ(t.m_sTimeZone, "CET");
  // Not copied.
  EXPECT_TRUE(t.m_pPrivateKeyBuff.empty());
  // Both are 1 in the source, so the zeros show that the result of a check and the approval stay
  // behind.
  EXPECT_EQ(t.m_bFileValid, 0);
  EXPECT_EQ(t.m_nApproval, 0);

  // The source still holds the hash; with the flag at 0 the copy leaves it out.
  r.m_bSavePasswordHash = 0;
  r.ClearPrivateKey();
  auto c = r.Clone();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->m_pPasswordHASH.empty());
  EXPECT_EQ(c->m_bPrivateKeysLoaded, 0);
  EXPECT_TRUE(c->m_pD.empty());
}

TEST(SignatureData, IsSame) {
  CSignatureData a, b;
  for (CSignatureData* r : {&a, &b}) {
    r->m_bIsCertificate = 1;
    r->m_sCertificateName = "Acme";
    r->m_sResponsible = "Bob";
    r->m_nCertificateID = 3;
  }
  EXPECT_FALSE(a.IsSame(b));  // no modulus: never the same
  a.SetPublicKey(kKey, 3);
  b.SetPublicKey(kKey, 3);
  EXPECT_TRUE(a.IsSame(b));
  b.m_sResponsible = "bob";
  EXPECT_FALSE(a.IsSame(b));  // case counts
  b.m_sResponsible = "Bob";
  b.m_nCertificateID = 4;
  EXPECT_FALSE(a.IsSame(b));
  b.m_nCertificateID = 3;
  b.SetPublicKey(kOther, 3);
  EXPECT_FALSE(a.IsSame(b));
  // The first two words agree, so this differs by length alone.
  b.SetPublicKey(kKey, 2);
  EXPECT_FALSE(a.IsSame(b));

  // Signatures compare name and e-mail instead.
  a.m_bIsCertificate = b.m_bIsCertificate = 0;
  b.SetPublicKey(kKey, 3);
  // Name, e-mail and key agree at this point, so the differing responsible person must be ignored
  // for signatures.
  b.m_sResponsible = "someone else";
  EXPECT_TRUE(a.IsSame(b));
  b.m_sEmail = "x";
  EXPECT_FALSE(a.IsSame(b));
}
