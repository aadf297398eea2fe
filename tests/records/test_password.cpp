/*
 * Follows one private key from a password-protected record through serialized bytes into a second
 * record, where it stays locked until the right password is set. Setting a password only stores
 * its hash; DecryptPrivateKey then tries that hash on the loaded envelope, so the two calls must
 * come in this order.
 */
#include <gtest/gtest.h>

#include "progress/log_sink.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signing.h"
#include "tests/support/trust_fixtures.h"

namespace {

TEST(RecordPassword, PrivateKeyTravelsUnderThePasswordOnly) {
  CSignatureData r;
  r.m_sName = "Jo";
  trust_test::GiveKeyPair(r, 64);
  records::SetPassword(r, "correct horse");
  ASSERT_EQ(r.m_pPasswordHASH.size(), 64u);
  CSignatureData same;
  records::SetPassword(same, "correct horse");
  EXPECT_EQ(same.m_pPasswordHASH, r.m_pPasswordHASH) << "the salt is fixed";
  records::SetPassword(same, "");
  EXPECT_TRUE(same.m_pPasswordHASH.empty());

  std::vector<uint8_t> envelope = records::WrapPrivateKey(r, nullptr);
  ASSERT_FALSE(envelope.empty());
  EXPECT_EQ(envelope.size() % 32, 0u);

  // Written as a private signature, read back, unlocked.
  records::PrepareForFileKind(r, records::RecordFileKind::kPrivateSignature);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(records::WriteRecord(r, bytes, nullptr));
  CSignatureData back;
  ASSERT_TRUE(records::ReadRecord(back, bytes.data(), bytes.size(), nullptr));
  EXPECT_TRUE(back.m_pPasswordHASH.empty()) << "a private signature does not store the password hash";
  EXPECT_FALSE(back.m_bPrivateKeysLoaded);
  EXPECT_FALSE(records::DecryptPrivateKey(back)) << "no password given yet";

  // The wrong passwords differ in the last letter, in case and in length. All are tried on the
  // same record, so a failed attempt must leave the envelope intact for the right password
  // afterwards.
  for (const char* wrong : {"correct horsf", "Correct horse", "x"}) {
    records::SetPassword(back, wrong);
    EXPECT_FALSE(records::DecryptPrivateKey(back)) << wrong;
    EXPECT_FALSE(back.m_bPrivateKeysLoaded);
  }
  records::SetPassword(back, "correct horse");
  ASSERT_TRUE(records::DecryptPrivateKey(back));
  EXPECT_EQ(back.m_pD, r.m_pD);
  EXPECT_EQ(back.m_pQinv, r.m_pQinv);
  EXPECT_EQ(back.m_nPublicExponent, 65537u);
  // The unlocked key signs.
  uint8_t hash[64] = {1, 2, 3};
  // Signing with the unlocked copy and verifying with the original record shows that both hold
  // halves of the same key pair.
  auto sig = signing::Sign(back, hash, 1, 2025, 1, 2, nullptr);
  EXPECT_TRUE(signing::Verify(r, sig.data(), sig.size(), hash, nullptr));

  CMemoryLog log;
  CSignatureData locked;
  // This record has neither a key nor a password, so wrapping yields an empty envelope and exactly
  // one message.
  EXPECT_TRUE(records::WrapPrivateKey(locked, &log).empty());
  EXPECT_EQ(log.Text(), "Error SerializePrivateKey failed. ");
}

}  // namespace
