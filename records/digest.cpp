#include "records/digest.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>

#include "progress/log_sink.h"
#include "records/byte_source.h"

namespace records {

namespace {

constexpr size_t kReadSize = size_t{1} << 20;
// Progress counts in pieces of this size, as if the document were read that way.
constexpr uint64_t kProgressPiece = 64;

std::string ProgressLine(const char* format, double percent) {
  char text[64];
  std::snprintf(text, sizeof text, format, percent);
  return text;
}

// The progress lines of a hashing of `length` bytes.
class CHashProgress {
 public:
  CHashProgress(uint64_t length, ILogSink* log) : m_length(length), m_log(log) {
    m_step = std::min<uint64_t>(length / 640, 640000);
    if (m_step == 0) m_step = 640;
    m_point = m_step / std::gcd(m_step, kProgressPiece) * kProgressPiece;
    if (m_log) m_log->AppendLine(ProgressLine("Reading SHA512 Hash %0.1f%% done.", 0.0));
  }
  // The count went from `before` to `count`: a line for the last progress point passed, and for
  // the final count when the last piece is short and the length is a multiple of the step.
  void Advance(uint64_t before, uint64_t count) {
    if (!m_log) return;
    uint64_t last = 0;
    const uint64_t point = count / m_point * m_point;
    if (point > before) last = point;
    if (count == m_length && m_length % kProgressPiece != 0 && m_length % m_step == 0) last = m_length;
    if (last != 0)
      m_log->ReplaceLastLine(
          ProgressLine("Reading SHA512 Hash %0.1f%% done.", double(last) * 100.0 / double(m_length)));
  }
  void Done() {
    if (m_log) m_log->ReplaceLastLine(ProgressLine("Reading file SHA512 Hash %0.1f%% done", 100.0));
  }
  void Failed() {
    if (m_log) m_log->AppendLine("Error during hash");
  }

 private:
  uint64_t m_length;
  ILogSink* m_log;
  uint64_t m_step;
  uint64_t m_point;
};

}  // namespace

EHashResult HashSource(const IByteSource& source, uint64_t offset, uint64_t length,
                       uint8_t digest[kDigestSize], std::string& error, ILogSink* log,
                       const std::function<bool()>& keepRunning) {
  CHashProgress progress(length, log);
  if (digest == nullptr) {
    progress.Failed();
    return EHashResult::kFailed;
  }
  CDigest sha;
  // Left uninitialised: a small document does not pay for zeroing and mapping a buffer larger
  // than itself.
  const size_t bufSize = static_cast<size_t>(std::clamp<uint64_t>(length, 1, kReadSize));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bufSize]);
  uint64_t count = 0;
  while (count < length) {
    if ((keepRunning && !keepRunning()) || (log && !log->KeepRunning())) return EHashResult::kCancelled;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length - count, bufSize));
    if (!source.ReadAt(offset + count, buf.get(), want, error)) {
      progress.Failed();
      return EHashResult::kFailed;
    }
    sha.Update(buf.get(), want);
    progress.Advance(count, count + want);
    count += want;
  }
  sha.Final(digest);
  progress.Done();
  return EHashResult::kDone;
}

}  // namespace records
