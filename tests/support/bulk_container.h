// Signed files with many entries for the tests and the benchmarks, built through the record
// operations themselves (certification, the two document signatures of each entry) with real keys
// and real signatures, without running the command-line program once per entry.
//
// The trust chain: the test installation's two roots (private keys from tests/data) certify the
// companies; each company certifies its people. Key generation is the slow part, so a handful of
// key pairs is shared round robin by the people (each person still has a name and e-mail of its
// own, so the records differ). Entries are signed on worker threads and listed newest first.
//
// Needs the test installation (quillora_use_installation(... test)).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sha512.h"
#include "records/password.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/signing.h"
#include "records/validation.h"
#include "tests/support/trust_fixtures.h"

namespace bulk {

struct SChainOptions {
  int companies = 5;
  int people = 50;       // spread over the companies round robin
  int personKeys = 10;   // distinct person key pairs, shared round robin
  int pictureEvery = 3;  // every third person carries a picture (0: nobody)
  size_t pictureBytes = 4096;
};

// Roots with their private keys, companies and people with theirs.
struct SChain {
  std::unique_ptr<CSignatureData> root128, root256;
  std::vector<std::unique_ptr<CSignatureData>> companies;
  std::vector<std::unique_ptr<CSignatureData>> people;
};

struct SContainerOptions {
  size_t entries = 1000;
  int waitingEvery = 0;           // every n-th entry is a person still waited for (0: none)
  std::vector<uint8_t> fileHash;  // the document's SHA-512; empty: one made up from `document`
  std::string document = "bulk document";
  unsigned threads = 0;  // 0: one per hardware thread
};

inline std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// A root of the test installation with its private key: dataFolder holds test-root-128.key,
// test-root-256.key and test-root.password.
inline std::unique_ptr<CSignatureData> LoadRoot(const std::string& dataFolder, int words) {
  auto root = std::make_unique<CSignatureData>();
  root->m_bIsCertificate = 1;
  const std::string file = dataFolder + "/test-root-" + std::to_string(words) + ".key";
  if (!records::ReadRecordFile(file, *root, nullptr)) throw std::runtime_error("cannot read " + file);
  root->m_bSavePasswordHash = 0;
  records::SetPassword(*root, ReadFirstLine(dataFolder + "/test-root.password"));
  if (!records::DecryptPrivateKey(*root)) throw std::runtime_error("cannot unlock " + file);
  return root;
}

// Picture bytes in a JPEG's frame (start and end markers); nothing here decodes them.
inline std::vector<uint8_t> PictureBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> p(std::max<size_t>(n, 4));
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : p) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  p[0] = 0xFF, p[1] = 0xD8, p[p.size() - 2] = 0xFF, p[p.size() - 1] = 0xD9;
  return p;
}

inline SChain MakeChain(const std::string& dataFolder, const SChainOptions& o = {}) {
  SChain chain;
  chain.root128 = LoadRoot(dataFolder, 128);
  chain.root256 = LoadRoot(dataFolder, 256);
  const time_t validTo = std::time(nullptr) + 2L * 365 * 86400;
  for (int c = 0; c < o.companies; ++c) {
    auto company = std::make_unique<CSignatureData>();
    company->m_bIsCertificate = 1;
    company->m_nCertificateID = 100 + c;
    company->m_sCertificateName = "Company " + std::to_string(c + 1);
    company->m_sCompanyAddress = std::to_string(c + 1) + " Bulk Road";
    company->m_sContact = "Makers of signed things";
    company->m_sResponsible = "Responsible " + std::to_string(c + 1);
    company->m_sIssuerContact = "issuer@company" + std::to_string(c + 1) + ".example";
    trust_test::GiveKeyPair(*company, 64);
    // The last company hangs from the 256-word root, the others from the 128-word one.
    CSignatureData& root = c + 1 == o.companies && o.companies > 1 ? *chain.root256 : *chain.root128;
    if (!signing::Certify(*company, root, validTo, nullptr)) throw std::runtime_error("certify company");
    chain.companies.push_back(std::move(company));
  }
  std::vector<std::unique_ptr<CSignatureData>> keys;
  for (int k = 0; k < std::max(1, o.personKeys); ++k) {
    keys.push_back(std::make_unique<CSignatureData>());
    trust_test::GiveKeyPair(*keys.back(), 64);
  }
  for (int i = 0; i < o.people; ++i) {
    auto p = std::make_unique<CSignatureData>();
    keys[static_cast<size_t>(i) % keys.size()]->CopyTo(*p);
    p->m_bIsCertificate = 0;
    p->m_sName = "Person " + std::to_string(i + 1);
    p->m_sTitle = i % 2 ? "Engineer" : "Reviewer";
    p->m_sEmail =
        "person" + std::to_string(i + 1) + "@company" + std::to_string(i % o.companies + 1) + ".example";
    p->m_sContact = "Desk " + std::to_string(i + 1);
    if (o.pictureEvery > 0 && i % o.pictureEvery == 0) {
      auto pic = PictureBytes(o.pictureBytes, static_cast<uint32_t>(i));
      p->SetPicture(pic.data(), pic.size());
    }
    CSignatureData& company = *chain.companies[static_cast<size_t>(i) % chain.companies.size()];
    if (!signing::Certify(*p, company, company.m_tValidTo, nullptr))
      throw std::runtime_error("certify person");
    chain.people.push_back(std::move(p));
  }
  return chain;
}

// Entry i's signer and the fields of its signature: the people take turns, every seventh signs as
// not approved, dates go back one day per entry within a year, and every fifth carries no time
// zone.
inline std::unique_ptr<CSignatureData> SignedEntry(const SChain& chain, size_t i,
                                                   const CSignatureFile& file) {
  const CSignatureData& person = *chain.people[i % chain.people.size()];
  auto e = person.Clone();
  if (!e) throw std::runtime_error("clone");
  e->m_tSignatureDate = std::time(nullptr) - static_cast<time_t>(i % 365) * 86400;
  e->m_bExtraInfo = i % 5 == 4 ? 0 : 1;
  e->m_sTimeZone = e->m_bExtraInfo ? "CET" : "";
  e->m_nGMTDifference = e->m_bExtraInfo ? 60 : 0;
  const uint8_t verdict = i % 7 == 3 ? 0 : 1;
  if (!signing::SignFileInfo(*e, file.m_pFileInfoHash.data(), verdict, nullptr) ||
      !signing::SignFileHash(*e, file.m_pFileHash.data(), verdict, nullptr))
    throw std::runtime_error("sign entry");
  e->m_nApproval = verdict;
  return e;
}

// The public form in which an entry is listed: no private key, password hash or certificate.
inline void MakePublic(CSignatureData& e) {
  e.DeleteEmbeddedCertificate();
  e.m_bSavePasswordHash = 0;
  e.m_bSavePrivateKey = 0;
  e.ClearPrivateKey();
  e.ClearPasswordHash();
  e.m_pPrivateKeyBuff.clear();
}

// A signed file with o.entries entries (newest first), every company certificate listed (the first
// company's is the signing certificate).
inline std::unique_ptr<CSignatureFile> BuildContainer(const SChain& chain, const SContainerOptions& o) {
  auto file = std::make_unique<CSignatureFile>();
  file->m_sTitle = "Bulk signed document";
  file->m_sVersion = "1";
  file->m_sStatus = "Released";
  file->m_sFileName = "bulk.bin";
  file->m_sProjectID = "BULK";
  std::vector<uint8_t> hash = o.fileHash;
  if (hash.size() != signing::kHashSize) {
    hash.assign(signing::kHashSize, 0);
    Sha512(o.document.data(), o.document.size(), hash.data());
  }
  file->SetFileHash(hash.data(), hash.size());
  for (const auto& c : chain.companies)
    if (!validation::AddCertificate(*file, *c, nullptr)) throw std::runtime_error("add certificate");
  file->ComputeFullHash();

  std::vector<std::unique_ptr<CSignatureData>> entries(o.entries);
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      for (size_t i; !failed && (i = next.fetch_add(1)) < entries.size();) {
        if (o.waitingEvery > 0 && i % static_cast<size_t>(o.waitingEvery) == 0) {
          entries[i] = chain.people[i % chain.people.size()]->Clone();
        } else {
          entries[i] = SignedEntry(chain, i, *file);
        }
        MakePublic(*entries[i]);
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  unsigned n = o.threads != 0 ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < n; ++t) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
  for (auto& e : entries) file->m_SignatureList.push_back(std::move(e));
  validation::CountSigned(*file);
  return file;
}

}  // namespace bulk
