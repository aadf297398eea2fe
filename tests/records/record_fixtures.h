// Hand-built byte forms for the record tests: each helper writes one item of the file layout, so
// the expected bytes are spelled out independently of the writer under test.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "records/signature_data.h"

namespace fixtures {

// Builds expected record bytes by appending to one growing vector. The integer helpers rest on u8,
// and the text, block, words and date helpers rest on those, so byte order is settled in one
// place. Each helper returns the same object, which lets a record be written as one chain in
// stream order. The fill functions set fields on a record, while the info and stream functions
// spell out matching bytes by hand, so a changed sample value must be changed in both.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint8_t b) {
    v.push_back(b);
    return *this;
  }
  // Low byte first: 0x1234 becomes 34 12, and through u32 0x11223344 becomes 44 33 22 11.
  Bytes& u16(uint16_t w) { return u8(w & 0xFF).u8(w >> 8); }
  Bytes& u32(uint32_t d) { return u16(d & 0xFFFF).u16(d >> 16); }
  Bytes& raw(const std::vector<uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& raw(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // Counted text, short form (all fixture texts are below 255 characters).
  Bytes& text(const std::string& s) { return u8(static_cast<uint8_t>(s.size())).raw(s); }
  Bytes& block(const std::vector<uint8_t>& b) { return u32(static_cast<uint32_t>(b.size())).raw(b); }
  Bytes& words(const std::vector<uint32_t>& w) {
    // The prefix counts bytes, not elements: the three words of kModulus give 12.
    u32(static_cast<uint32_t>(w.size() * 4));
    for (uint32_t x : w) u32(x);
    return *this;
  }
  // Four bytes in all: 2024-01-02 becomes E8 07 01 02.
  Bytes& date(int y, int m, int d) {
    return u16(static_cast<uint16_t>(y)).u8(static_cast<uint8_t>(m)).u8(static_cast<uint8_t>(d));
  }
};

inline std::vector<uint8_t> Sha512(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(64);
  SHA512(data.data(), data.size(), out.data());
  return out;
}

inline time_t LocalMidnight(int y, int m, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
  // shift summer dates by an hour.
  t.tm_isdst = -1;
  return mktime(&t);
}

// ---- sample records ----

inline const std::vector<uint32_t> kModulus = {0x11223344, 0x55667788, 0x99AABBCC};
inline const std::vector<uint32_t> kCertModulus = {0xCAFEBABE, 0x0BADF00D};
inline const std::vector<uint32_t> kSigKey = {0xA1A2A3A4, 0xB1B2B3B4};
inline const std::vector<uint32_t> kFileSig = {1, 2, 3};
inline const std::vector<uint32_t> kFileInfoSig = {4, 5, 6};
inline const std::vector<uint8_t> kPicture = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};

// A person's signature record with the given optional parts.
inline void FillPerson(CSignatureData& r) {
  r.m_sName = "Ann Example";
  r.m_sTitle = "Engineer";
  r.m_sEmail = "ann@example.com";
  r.m_sContact = "Room 4";
  r.SetPicture(kPicture.data(), kPicture.size());
  r.SetPublicKey(kModulus.data(), kModulus.size());
  r.m_nPublicExponent = 65537;
  r.m_sCertificateName = "Acme";
  r.m_nCertificateID = 7;
  r.m_tValidFrom = LocalMidnight(2024, 3, 9);
  r.m_tValidTo = LocalMidnight(2026, 12, 31);
}

inline void FillCompany(CSignatureData& r) {
  r.m_bIsCertificate = 1;
  r.m_nCertificateID = 7;
  r.m_sCertificateName = "Acme";
  r.m_sCompanyAddress = "1 Road";
  r.m_sContact = "Makers of things";
  r.m_sResponsible = "Bob";
  r.m_sIssuerContact = "bob@acme";
  r.SetPublicKey(kCertModulus.data(), kCertModulus.size());
  r.m_nPublicExponent = 65537;
  r.m_tValidFrom = LocalMidnight(2024, 1, 2);
  r.m_tValidTo = LocalMidnight(2030, 1, 2);
}

// Follows FillPerson's values, but its validity dates have no place in these bytes.
inline std::vector<uint8_t> PersonInfo() {
  return Bytes()
      .u8(0)
      .text("Ann Example")
      .text("Engineer")
      .text("ann@example.com")
      .text("Room 4")
      .u8(0)
      .block(kPicture)
      .u8(0)
      .words(kModulus)
      .u32(65537)
      .text("Acme")
      .u32(7)
      .v;
}

// FillCompany sets no picture, so the empty block stands here as four zero bytes of length.
inline std::vector<uint8_t> CompanyInfo() {
  return Bytes()
      .u8(0)
      .u32(7)
      .text("Acme")
      .text("1 Road")
      .text("Makers of things")
      .text("Bob")
      .text("bob@acme")
      .u8(0)
      .block({})
      .u8(0)
      .words(kCertModulus)
      .u32(65537)
      .v;
}

// The record stream of FillCompany as it travels inside a signature or container.
inline std::vector<uint8_t> CompanyStream() {
  // Kept in a variable because the same bytes are used twice: hashed without their length prefix,
  // then stored with it. The validity dates stand outside them, so the digest does not cover the
  // dates.
  auto info = CompanyInfo();
  return Bytes()
      .u8(0)
      .u8(2)
      .u8(0)
      .block(Sha512(info))
      .u8(10)
      .u8(0)
      .date(2024, 1, 2)
      .date(2030, 1, 2)
      .u8(6)
      .u8(0)
      .words(kSigKey)
      .u8(1)
      .block(info)
      .u8(0)
      .v;
}

}  // namespace fixtures
