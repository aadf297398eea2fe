// File hashing with progress lines: digest against OpenSSL, the exact log calls, cancellation
// from another thread and unreadable files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "progress/log_sink.h"
#include "records/container_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// length bytes of the open file fd (taken over and closed) with the progress lines of a document.
bool HashOf(int fd, uint64_t length, ILogSink& log, uint8_t* digest) {
  CFileSource source(fd);
  std::string error;
  return records::HashSource(source, 0, length, digest, error, &log) == records::EHashResult::kDone;
}

// Records every call; the first progress replacement can be made to wait for a canceller.
class CRecordingLog : public ILogSink {
 public:
  void AppendLine(const std::string& text) override { m_calls.push_back("+" + text); }
  void ReplaceLastLine(const std::string& text) override {
    m_calls.push_back("=" + text);
    if (m_bPauseOnProgress && text.find("Reading SHA512") == 0) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_bPaused = true;
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return !m_bKeepRunning.load(); });
    }
  }
  bool KeepRunning() const override { return m_bKeepRunning.load(); }

  void Cancel() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bPaused; });
    m_bKeepRunning.store(false);
    m_cv.notify_all();
  }

  std::vector<std::string> m_calls;
  bool m_bPauseOnProgress = false;

 private:
  std::atomic<bool> m_bKeepRunning{true};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bPaused = false;
};

class HashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("quillora-hashfile-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string Write(const Bytes& data) {
    std::string path = (m_dir / ("f" + std::to_string(m_nFiles++))).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return path;
  }

  static Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
  }

  std::filesystem::path m_dir;
  int m_nFiles = 0;
};

const std::string kStart = "+Reading SHA512 Hash 0.0% done.";
const std::string kDone = "=Reading file SHA512 Hash 100.0% done";

}  // namespace

TEST_F(HashFileTest, DigestEqualsOpenSsl) {
  for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(128), size_t(40960), size_t(1 << 20),
                   size_t((3 << 20) + 77)}) {
    Bytes data = Random(n, static_cast<uint32_t>(n));
    std::string path = Write(data);
    CRecordingLog log;
    uint8_t ours[64], ref[64];
    ASSERT_TRUE(HashFile(path, log, ours)) << n;
    SHA512(data.data(), data.size(), ref);
    EXPECT_EQ(Bytes(ours, ours + 64), Bytes(ref, ref + 64)) << n;
    ASSERT_GE(log.m_calls.size(), 2u);
    EXPECT_EQ(log.m_calls.front(), kStart);
    EXPECT_EQ(log.m_calls.back(), kDone);
  }
}

TEST_F(HashFileTest, ProgressLinesAtStepBoundaries) {
  // Files too small for a step of their own have no intermediate line.
  for (size_t n : {size_t(0), size_t(100)}) {
    CRecordingLog log;
    uint8_t digest[64];
    ASSERT_TRUE(HashFile(Write(Random(n, 9)), log, digest));
    EXPECT_EQ(log.m_calls, (std::vector<std::string>{kStart, kDone})) << n;
  }
  // 640 bytes: the step is 1, so every 64-byte piece is a progress point; the last one is 100.0%.
  {
    CRecordingLog log;
    uint8_t digest[64];
    ASSERT_TRUE(HashFile(Write(Random(640, 9)), log, digest));
    EXPECT_EQ(log.m_calls, (std::vector<std::string>{kStart, "=Reading SHA512 Hash 100.0% done.", kDone}));
  }
  // 6,400,000 bytes: step 10,000, a progress point every 40,000 bytes (the least common multiple
  // with 64);
  // lines go up and the last one before the end is 100.0%.
  {
    CRecordingLog log;
    uint8_t digest[64];
    ASSERT_TRUE(HashFile(Write(Random(6400000, 10)), log, digest));
    ASSERT_GT(log.m_calls.size(), 4u);
    EXPECT_EQ(log.m_calls[log.m_calls.size() - 2], "=Reading SHA512 Hash 100.0% done.");
    double last = -1;
    for (size_t i = 1; i + 1 < log.m_calls.size(); ++i) {
      double percent = 0;
      ASSERT_EQ(std::sscanf(log.m_calls[i].c_str(), "=Reading SHA512 Hash %lf%% done.", &percent), 1)
          << log.m_calls[i];
      EXPECT_GT(percent, last);
      // The count behind the line is a multiple of 40,000 (to the 0.1% the line shows).
      double count = percent * 64000;
      EXPECT_NEAR(count / 40000, std::round(count / 40000), 3200.0 / 40000) << log.m_calls[i];
      last = percent;
    }
  }
}

TEST_F(HashFileTest, CancelFromAnotherThreadLeavesDigestUntouched) {
  std::string path = Write(Random(8 << 20, 11));
  CRecordingLog log;
  log.m_bPauseOnProgress = true;
  uint8_t digest[64];
  std::memset(digest, 0xAB, sizeof digest);
  bool result = true;
  std::thread worker([&] { result = HashFile(path, log, digest); });
  log.Cancel();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(Bytes(digest, digest + 64), Bytes(64, 0xAB));
  EXPECT_NE(log.m_calls.back(), kDone);
}

TEST_F(HashFileTest, UnreadableOrShortFileFails) {
  uint8_t digest[64];
  std::memset(digest, 0xAB, sizeof digest);
  {
    CRecordingLog log;
    EXPECT_FALSE(HashFile((m_dir / "missing").string(), log, digest));
    EXPECT_EQ(log.m_calls, (std::vector<std::string>{"+Error during hash"}));
  }
  {
    CRecordingLog log;
    EXPECT_FALSE(HashFile(m_dir.string(), log, digest));  // a folder
    EXPECT_EQ(log.m_calls.back(), "+Error during hash");
  }
  {
    // The file is shorter than the length the caller gives: an error, not an endless wait.
    std::string path = Write(Random(1000, 12));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    CRecordingLog log;
    EXPECT_FALSE(HashOf(fd, 5000, log, digest));
    EXPECT_EQ(log.m_calls.front(), kStart);
    EXPECT_EQ(log.m_calls.back(), "+Error during hash");
    EXPECT_EQ(close(fd), -1);  // closed by the source
  }
  {
    // A read error: a descriptor open for writing only.
    std::string path = Write(Random(1000, 13));
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    CRecordingLog log;
    EXPECT_FALSE(HashOf(fd, 1000, log, digest));
    EXPECT_EQ(log.m_calls.back(), "+Error during hash");
  }
  EXPECT_EQ(Bytes(digest, digest + 64), Bytes(64, 0xAB));
}
