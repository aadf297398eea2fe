// Containers without files: written into memory from byte sources, read back from memory, their
// embedded document exported with a typed result; and a document's SHA-512 from any source.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "progress/log_sink.h"
#include "record_fixtures.h"
#include "records/byte_source.h"
#include "records/byte_stream.h"
#include "records/digest.h"
#include "records/embedded_export.h"
#include "records/signature_file.h"
#include "scratch_folder.h"

using namespace fixtures;

namespace {

// Bytes in memory that another program "changes" while they are read.
class CChangingSource : public CMemorySource {
 public:
  using CMemorySource::CMemorySource;
  bool Unchanged() const override { return false; }
};

// An output that fails once it holds more than `limit` bytes.
class CSmallSink : public CMemoryOutStream {
 public:
  explicit CSmallSink(size_t limit) : m_nLimit(limit) {}
  void Write(const void* data, size_t n) override {
    if (Tell() + n > m_nLimit) throw CStreamError(CStreamError::kFileError, "No space left on device");
    CMemoryOutStream::Write(data, n);
  }

 private:
  size_t m_nLimit;
};

// Stops after the first progress line.
class CCancellingLog : public CMemoryLog {
 public:
  void ReplaceLastLine(const std::string& text) override {
    CMemoryLog::ReplaceLastLine(text);
    m_bRun = false;
  }
  bool KeepRunning() const override { return m_bRun; }

 private:
  std::atomic<bool> m_bRun{true};
};

struct SWritten {
  bool ok = false;
  std::vector<uint8_t> bytes;
};

// A container ready to embed a document (encrypted under "pw" when asked).
void Prepare(CSignatureFile& f, bool encrypt) {
  f.m_sTitle = "Doc";
  f.m_sFileName = "doc.bin";
  f.m_sFilePath = "doc.bin";  // only a name: the bytes come from the source
  f.m_bEmbed = 1;
  if (encrypt) {
    f.m_bEncrypt = 1;
    f.SetEmbeddedPassword("pw");
  }
  auto s = std::make_unique<CSignatureData>();
  FillPerson(*s);
  f.m_SignatureList.push_back(std::move(s));
}

SWritten WriteWith(CSignatureFile& f, const IByteSource& document, const SSaveOptions& options,
                   ILogSink* log) {
  SWriteSources sources;
  sources.openDocument = [&](ILogSink*) { return &document; };
  CMemoryOutStream out;
  SWritten written;
  written.ok = f.Write(out, sources, log, options);
  written.bytes = std::move(out.Data());
  return written;
}

std::shared_ptr<const IByteSource> InMemory(std::vector<uint8_t> bytes) {
  return std::make_shared<CMemorySource>(std::move(bytes));
}

}  // namespace

// A whole round without a file: embed from a source, read the container from memory, write it
// again with its embedded bytes taken from the bytes it was read from, export the document.
TEST(ContainerInMemory, WritesReadsRewritesAndExportsWithoutFiles) {
  const auto doc = RandomBytes((3u << 20) + 5, 21);  // several pieces of the embedding's ring
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    CSignatureFile f;
    Prepare(f, encrypt);
    SSaveOptions options;
    options.documentChosen = true;
    CMemorySource document(doc);
    SWritten first = WriteWith(f, document, options, nullptr);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(f.m_pFileHash, Sha512(doc));

    CSignatureFile g;
    ASSERT_TRUE(g.Load(InMemory(first.bytes), nullptr));
    ASSERT_TRUE(g.HasEmbeddedFile());
    g.m_sComments = "a comment that makes the body longer";
    CMemoryOutStream second;
    ASSERT_TRUE(g.Write(second, SWriteSources{}, nullptr, SSaveOptions{}));
    ASSERT_TRUE(g.Load(InMemory(second.Data()), nullptr));
    EXPECT_EQ(g.m_sComments, "a comment that makes the body longer");

    if (encrypt) {
      ASSERT_TRUE(g.CheckEmbeddedPassword("pw"));
    }
    CMemoryOutStream exported;
    std::string error;
    ASSERT_EQ(ExportEmbedded(g, *g.Source(), &exported, nullptr, error), EExportResult::kDone);
    EXPECT_EQ(exported.Data(), doc);
  }
}

// The rules of a save hold for any source: an unchosen document only with the signed hash, and
// checked before anything is written; a document that changes while it is read is not embedded.
TEST(ContainerInMemory, EmbeddingRulesHoldForSources) {
  const auto doc = RandomBytes(5000, 22);
  struct Case {
    const char* name;
    bool chosen;
    bool signedHash;  // the container holds the document's hash already
    bool changing;
    ESaveError error;
    const char* line;
  } cases[] = {
      {"chosen, no hash yet", true, false, false, ESaveError::kNone, nullptr},
      {"unchosen, signed hash", false, true, false, ESaveError::kNone, nullptr},
      {"unchosen, no hash", false, false, false, ESaveError::kDocumentMismatch, "holds no file hash"},
      {"changes while read", true, false, true, ESaveError::kFile, "was changed while it was being embedded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSignatureFile f;
    Prepare(f, false);
    if (c.signedHash) f.SetFileHash(Sha512(doc).data(), 64);
    SSaveOptions options;
    options.documentChosen = c.chosen;
    CChangingSource changing(doc);
    CMemorySource steady(doc);
    CMemoryLog log;
    SWritten written =
        WriteWith(f, c.changing ? static_cast<const IByteSource&>(changing) : steady, options, &log);
    EXPECT_EQ(f.LastSaveError(), c.error) << log.Text();
    if (!c.line) {
      EXPECT_TRUE(written.ok);
      continue;
    }
    EXPECT_FALSE(written.ok);
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_FALSE(f.HasEmbeddedFile());
    EXPECT_TRUE(c.signedHash || f.m_pFileHash.empty());
  }
}

TEST(ContainerInMemory, ExportResults) {
  const auto doc = RandomBytes(600000, 23);  // a few pieces of the decryption
  std::vector<uint8_t> plain, encrypted;
  for (bool encrypt : {false, true}) {
    CSignatureFile f;
    Prepare(f, encrypt);
    SSaveOptions options;
    options.documentChosen = true;
    CMemorySource document(doc);
    (encrypt ? encrypted : plain) = WriteWith(f, document, options, nullptr).bytes;
  }
  auto flipped = [](std::vector<uint8_t> bytes) {
    bytes[100] ^= 1;
    return bytes;
  };
  auto cut = [](std::vector<uint8_t> bytes) {
    bytes.resize(60000);
    return bytes;
  };
  enum EKey { kRight, kNone, kWrong };
  struct Case {
    const char* name;
    std::vector<uint8_t> container;  // read from here
    std::vector<uint8_t> source;     // exported from here
    EKey key;
    size_t sinkLimit;
    bool cancel;
    EExportResult result;
  } cases[] = {
      {"plain", plain, plain, kRight, SIZE_MAX, false, EExportResult::kDone},
      {"encrypted", encrypted, encrypted, kRight, SIZE_MAX, false, EExportResult::kDone},
      {"plain, changed byte", plain, flipped(plain), kRight, SIZE_MAX, false, EExportResult::kMismatch},
      {"encrypted, changed byte", encrypted, flipped(encrypted), kRight, SIZE_MAX, false,
       EExportResult::kMismatch},
      {"encrypted, no password", encrypted, encrypted, kNone, SIZE_MAX, false, EExportResult::kWrongKey},
      {"encrypted, other key", encrypted, encrypted, kWrong, SIZE_MAX, false, EExportResult::kWrongKey},
      {"source ends early", encrypted, cut(encrypted), kRight, SIZE_MAX, false, EExportResult::kReadFailed},
      {"sink full", plain, plain, kRight, 1000, false, EExportResult::kWriteFailed},
      {"encrypted, sink full", encrypted, encrypted, kRight, 1000, false, EExportResult::kWriteFailed},
      {"cancelled", encrypted, encrypted, kRight, SIZE_MAX, true, EExportResult::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSignatureFile f;
    ASSERT_TRUE(f.Load(InMemory(c.container), nullptr));
    if (f.m_bEncrypt && c.key == kRight) {
      ASSERT_TRUE(f.CheckEmbeddedPassword("pw"));
    }
    if (c.key == kWrong) f.m_pEmbeddedKey.assign(64, 7);  // key material that is not the password's
    CMemorySource source(c.source);
    CSmallSink sink(c.sinkLimit);
    CCancellingLog cancelling;
    CMemoryLog log;
    std::string error;
    EXPECT_EQ(ExportEmbedded(f, source, &sink, c.cancel ? &cancelling : &log, error), c.result) << log.Text();
    if (c.result == EExportResult::kDone) {
      EXPECT_EQ(sink.Data(), doc);
    }
    if (c.result == EExportResult::kWriteFailed) {
      EXPECT_EQ(error, "No space left on device");
    }
  }
  CSignatureFile none;
  std::string error;
  EXPECT_EQ(ExportEmbedded(none, CMemorySource({}), nullptr, nullptr, error),
            EExportResult::kNoEmbeddedDocument);
}

TEST(HashSource, RangeOfASourceAndItsFailures) {
  const auto bytes = RandomBytes((2u << 20) + 300, 24);
  CMemorySource source(bytes);
  uint8_t digest[64];
  std::string error;
  ASSERT_EQ(records::HashSource(source, 100, bytes.size() - 200, digest, error), records::EHashResult::kDone);
  EXPECT_EQ(std::vector<uint8_t>(digest, digest + 64),
            Sha512(std::vector<uint8_t>(bytes.begin() + 100, bytes.end() - 100)));
  // Past the end: a failure with the source's words, and the digest untouched.
  std::fill(std::begin(digest), std::end(digest), 0xAB);
  EXPECT_EQ(records::HashSource(source, 100, bytes.size(), digest, error), records::EHashResult::kFailed);
  EXPECT_EQ(error, "read past the end of the data");
  int polls = 0;
  EXPECT_EQ(records::HashSource(source, 0, bytes.size(), digest, error, nullptr, [&] { return ++polls < 2; }),
            records::EHashResult::kCancelled);
  EXPECT_EQ(std::vector<uint8_t>(digest, digest + 64), std::vector<uint8_t>(64, 0xAB));
}
