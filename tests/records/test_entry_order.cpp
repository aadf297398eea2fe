// The order in which a signed file's entries are shown holds across saves and loads: waiting
// signers first, then by day, newest first, and on one day the later signature first.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/entry_order.h"
#include "records/record_stream.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "tests/support/trust_fixtures.h"

namespace {

// Noon of a day in January 2025, local time.
time_t Day(int day) {
  std::tm t{};
  t.tm_year = 125;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Demonstration signatures (no company needed), one key pair per person, made once.
CSignatureData& Person(const std::string& name) {
  static std::map<std::string, std::unique_ptr<CSignatureData>> people;
  auto& p = people[name];
  if (!p) {
    p = std::make_unique<CSignatureData>();
    p->m_sName = name;
    p->m_sEmail = name + "@example.org";
    trust_test::GiveKeyPair(*p, 64);
    p->m_nCertificateID = 0;
  }
  return *p;
}

std::vector<uint8_t> FileBytes(CSignatureFile& f) {
  CMemoryOutStream out;
  for (uint8_t b : {1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) out.WriteByte(b);
  EXPECT_TRUE(f.SerializeBody(out, nullptr));
  return std::move(out.Data());
}

std::string Shown(const CSignatureFile& f) {
  std::string names;
  for (size_t i : records::DisplayOrder(f.m_SignatureList))
    names += (names.empty() ? "" : " ") + f.m_SignatureList[i]->m_sName;
  return names;
}

struct SStep {
  char kind;  // 'S' signs on the day, 'W' adds a waiting signer, 'R' saves and loads
  const char* name = "";
  int day = 0;
};

TEST(EntryOrder, HoldsAcrossSavesAndLoads) {
  struct SCase {
    std::vector<SStep> steps;
    const char* shown;
  } cases[] = {
      // One day: the later signature first, however often the file is saved and loaded.
      {{{'S', "Ann", 1}, {'S', "Bob", 1}, {'R'}, {'S', "Cal", 1}, {'R'}, {'R'}}, "Cal Bob Ann"},
      {{{'S', "Ann", 1}, {'R'}, {'R'}, {'S', "Bob", 1}, {'R'}, {'R'}, {'R'}}, "Bob Ann"},
      // Waiting signers first; a newer day above an older one whatever the list says.
      {{{'W', "Kim"}, {'S', "Ann", 2}, {'R'}, {'S', "Bob", 1}, {'R'}}, "Kim Ann Bob"},
      // A signature replaces its signer's waiting entry.
      {{{'W', "Kim"}, {'W', "Lee"}, {'R'}, {'S', "Kim", 3}, {'R'}}, "Lee Kim"},
      {{{'S', "Ann", 5}, {'R'}, {'W', "Kim"}, {'S', "Bob", 4}, {'R'}, {'S', "Cal", 5}, {'R'}},
       "Kim Cal Ann Bob"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.shown);
    auto f = std::make_unique<CSignatureFile>();
    f->m_sTitle = "Plan";
    const std::vector<uint8_t> hash(64, 0x5A);
    f->SetFileHash(hash.data(), hash.size());
    f->ComputeFullHash();
    for (const SStep& step : c.steps) {
      if (step.kind == 'S') {
        CSignatureData& signer = Person(step.name);
        signer.m_tSignatureDate = Day(step.day);
        ASSERT_TRUE(validation::SignContainer(*f, signer, 1, nullptr));
      } else if (step.kind == 'W') {
        CSignatureData waiting;
        Person(step.name).CopyTo(waiting);
        waiting.ClearPrivateKey();
        ASSERT_TRUE(validation::AddWaitingSigner(*f, waiting, nullptr));
      } else {
        const std::string before = Shown(*f);
        const std::vector<uint8_t> bytes = FileBytes(*f);
        auto loaded = std::make_unique<CSignatureFile>();
        CMemoryInStream in(bytes);
        ASSERT_TRUE(loaded->Load(in, nullptr));
        // The days come out of the signatures when they are checked, as every reader does.
        ASSERT_TRUE(validation::ValidateContainer(*loaded, nullptr));
        EXPECT_EQ(Shown(*loaded), before);
        EXPECT_EQ(FileBytes(*loaded), bytes);  // a load and a save change no byte
        f = std::move(loaded);
      }
    }
    EXPECT_EQ(Shown(*f), c.shown);
  }
}

}  // namespace
