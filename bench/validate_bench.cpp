// Signed files with many entries, under the test installation, for bench/compare:
//   quillora_validate_bench build OUT.SF N [COMPANIES PEOPLE] [--document FILE] [--pictures K]
//       makes OUT.SF once (nothing when it exists): N signed entries of PEOPLE people (50) of
//       COMPANIES companies (5), every K-th person with a picture (3; 0: none), built through the
//       record operations (tests/support/bulk_container.h); the file hash is the SHA-512 of FILE
//       when given
//   quillora_validate_bench validate FILE.SF
//       loads the file and prints the seconds of its validation (the log kept in memory, as the
//       document window keeps it); exit status 1 when it is not valid
//   quillora_validate_bench openssl FILE.SF
//       the reference: prints the seconds OpenSSL takes, in one thread, for the public-key
//       operations that a validation of the file cannot avoid: each distinct company certificate
//       once against its root, then for each signed entry its certification by its company and its
//       two document signatures (raw RSA with the public exponent; the operands are prepared first)
//   quillora_validate_bench time PROGRAM ARGS...
//       runs the program (its output discarded) and prints the seconds from its start to its end,
//       process start included; exit status that of the program
//   quillora_validate_bench scale FILE.SF SIG_SOURCE.SF
//       the steps of a large file one by one, each with its seconds: load, validate, the report
//       text, one more signature (the signer is the first person of a fresh chain of the same
//       roots), the merge of a second file of the same document (SIG_SOURCE.SF), and the peak RSS
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "installation/installation.h"
#include "progress/line_log.h"
#include "records/container_file.h"
#include "records/record_stream.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"
#include "records/validation.h"
#include "tests/support/bulk_container.h"
#include "tests/support/reference_numbers.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processor seconds of the whole process so far (all its threads).
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::unique_ptr<CSignatureFile> Load(const std::string& path) {
  auto file = std::make_unique<CSignatureFile>();
  if (!file->LoadFile(path, nullptr)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return nullptr;
  }
  return file;
}

int Build(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string out = argv[2];
  if (std::filesystem::exists(out)) return 0;
  bulk::SChainOptions chainOptions;
  bulk::SContainerOptions options;
  options.entries = std::stoul(argv[3]);
  int positional = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--document" && i + 1 < argc) {
      const std::string doc = argv[++i];
      options.fileHash.assign(64, 0);
      CMemoryLog log;
      if (!HashFile(doc, log, options.fileHash.data())) return 2;
    } else if (a == "--pictures" && i + 1 < argc) {
      chainOptions.pictureEvery = std::stoi(argv[++i]);
    } else if (positional == 0) {
      chainOptions.companies = std::stoi(a), ++positional;
    } else {
      chainOptions.people = std::stoi(a), ++positional;
    }
  }
  chainOptions.personKeys = std::min(chainOptions.people, chainOptions.personKeys);
  bulk::SChain chain = bulk::MakeChain(QUILLORA_SOURCE_DIR "/tests/data", chainOptions);
  auto file = bulk::BuildContainer(chain, options);
  const std::string tmp = out + ".building";
  if (!file->Save(tmp, nullptr)) return 1;
  std::filesystem::rename(tmp, out);
  return 0;
}

// posix_spawn starts the program without copying this process's page tables first (as fork
// would), so that the figure is the program's start and run, not the cost of the timer's own size.
int Time(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 127;
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("%.6f\n", Since(t));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int Validate(const std::string& path) {
  auto file = Load(path);
  if (!file) return 2;
  CLineLog log;  // every line, in order, as a window keeps it
  const double cpu = CpuSeconds();
  const auto t = Clock::now();
  const bool valid = validation::ValidateContainer(*file, &log);
  const double seconds = Since(t);
  std::fprintf(stderr, "%.3f s of processor time\n", CpuSeconds() - cpu);
  std::printf("%.6f\n", seconds);
  return valid ? 0 : 1;
}

// ---- the OpenSSL reference ----

std::vector<uint8_t> BigEndian(const uint32_t* words, size_t n) {
  std::vector<uint8_t> b(4 * n);
  CBigNumber::BNConvToOctets(words, n, b.data(), b.size());
  return b;
}

// One raw public-key context per distinct modulus.
class CPublicKeys {
 public:
  ~CPublicKeys() {
    for (auto& entry : m_contexts) EVP_PKEY_CTX_free(entry.second);
    for (EVP_PKEY* k : m_keys) EVP_PKEY_free(k);
  }
  EVP_PKEY_CTX* For(const uint32_t* n, size_t words, uint32_t e) {
    std::string id(reinterpret_cast<const char*>(n), 4 * words);
    id.append(reinterpret_cast<const char*>(&e), 4);
    auto it = m_contexts.find(id);
    if (it != m_contexts.end()) return it->second;
    EVP_PKEY* key = reference::RsaPublicKeyFromWords(n, words, e);
    if (key == nullptr) return nullptr;
    m_keys.push_back(key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (ctx == nullptr || EVP_PKEY_verify_recover_init(ctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) <= 0)
      return nullptr;
    m_contexts.emplace(id, ctx);
    return ctx;
  }

 private:
  std::map<std::string, EVP_PKEY_CTX*> m_contexts;
  std::vector<EVP_PKEY*> m_keys;
};

struct SOperation {
  EVP_PKEY_CTX* ctx;
  std::vector<uint8_t> signature;
};

int OpenSslReference(const std::string& path) {
  auto file = Load(path);
  if (!file) return 2;
  CPublicKeys keys;
  std::vector<SOperation> ops;
  auto add = [&](const CSignatureData& key, const CWords& signature) {
    EVP_PKEY_CTX* ctx = keys.For(key.m_pPublicKey.data(), key.m_pPublicKey.size(), key.m_nPublicExponent);
    if (ctx == nullptr || signature.size() != key.m_pPublicKey.size()) return false;
    ops.push_back({ctx, BigEndian(signature.data(), signature.size())});
    return true;
  };
  // Each distinct certificate once against its root.
  std::map<std::string, bool> seen;
  for (const auto& c : file->m_CertificateList) {
    std::string id(reinterpret_cast<const char*>(c->m_pSigKey.data()), 4 * c->m_pSigKey.size());
    if (!seen.emplace(id, true).second) continue;
    CSignatureData root;
    validation::MakeRootRecord(root, c->m_nSigKeyWords);
    if (!add(root, c->m_pSigKey)) return 2;
  }
  for (const auto& s : file->m_SignatureList) {
    if (!s->HasFileSignatures()) continue;
    if (s->m_nCertificateID != 0) {
      const CSignatureData* q = validation::FindCertificate(*file, s->m_nCertificateID);
      if (q == nullptr || !add(*q, s->m_pSigKey)) return 2;
    }
    if (!add(*s, s->m_pFileInfoSig) || !add(*s, s->m_pFileSig)) return 2;
  }
  std::vector<uint8_t> out(1024);
  unsigned sum = 0;
  const double cpu = CpuSeconds();
  const auto t = Clock::now();
  for (const SOperation& op : ops) {
    size_t outLength = out.size();
    if (EVP_PKEY_verify_recover(op.ctx, out.data(), &outLength, op.signature.data(), op.signature.size()) <=
        0)
      return 1;
    sum += out[0];
  }
  const double seconds = Since(t);
  std::fprintf(stderr, "%zu operations (%u), %.3f s of processor time\n", ops.size(), sum,
               CpuSeconds() - cpu);
  std::printf("%.6f\n", seconds);
  return 0;
}

// ---- the steps of a large file ----

long PeakRssKiB() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Scale(const std::string& path, const std::string& otherPath) {
  const auto size = std::filesystem::file_size(path);
  auto t = Clock::now();
  auto file = Load(path);
  if (!file) return 2;
  std::printf("entries %zu, file %.1f MiB\n", file->m_SignatureList.size(), double(size) / (1 << 20));
  std::printf("load        %.4f s\n", Since(t));
  CLineLog log;  // every line, in order, as a window keeps it
  t = Clock::now();
  const bool valid = validation::ValidateContainer(*file, &log);
  std::printf("validate    %.4f s (%s, %zu log lines)\n", Since(t), valid ? "valid" : "NOT valid",
              log.Lines().size());
  t = Clock::now();
  std::string report = records::GetFileInfoText(*file);
  for (const auto& s : file->m_SignatureList) report += records::GetReportText(*s);
  std::printf("report text %.4f s (%.1f MiB)\n", Since(t), double(report.size()) / (1 << 20));
  std::printf("peak RSS after load, validate, report: %.1f MiB (%.2fx the file)\n", PeakRssKiB() / 1024.0,
              PeakRssKiB() * 1024.0 / double(size));

  bulk::SChainOptions few;
  few.companies = 1, few.people = 1, few.personKeys = 1;
  bulk::SChain chain = bulk::MakeChain(QUILLORA_SOURCE_DIR "/tests/data", few);
  CSignatureData& signer = *chain.people.front();
  signer.m_tSignatureDate = std::time(nullptr);
  t = Clock::now();
  const bool signedOk = validation::SignContainer(*file, signer, 1, nullptr);
  std::printf("sign one    %.4f s (%s)\n", Since(t), signedOk ? "signed" : "FAILED");

  auto other = Load(otherPath);
  if (!other) return 2;
  t = Clock::now();
  const int added = validation::Merge(*file, other.get(), nullptr);
  std::printf("merge       %.4f s (%d entries added of %zu)\n", Since(t), added,
              other->m_SignatureList.size());
  t = Clock::now();
  const int again = validation::Merge(*file, other.get(), nullptr);
  std::printf("merge again %.4f s (%d added)\n", Since(t), again);
  const std::string saved = path + ".scale.SF";
  t = Clock::now();
  const bool wrote = file->Save(saved, nullptr);
  std::printf("save        %.4f s (%s)\n", Since(t), wrote ? "written" : "FAILED");
  std::filesystem::remove(saved);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  records::PinLocalTimeZone();  // as the programs do at start
  const std::string what = argc > 1 ? argv[1] : "";
  try {
    if (what == "build") return Build(argc, argv);
    if (what == "validate" && argc == 3) return Validate(argv[2]);
    if (what == "openssl" && argc == 3) return OpenSslReference(argv[2]);
    if (what == "scale" && argc == 4) return Scale(argv[2], argv[3]);
    if (what == "time" && argc >= 3) return Time(argv + 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: see the head of bench/validate_bench.cpp\n");
  return 2;
}
