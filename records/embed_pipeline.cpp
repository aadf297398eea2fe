#include "records/embed_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "progress/log_sink.h"
#include "crypto/rijndael.h"
#include "records/byte_stream.h"

namespace records {

namespace {

constexpr size_t kBlock = 32;

std::string Percent(const char* format, double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The stages a piece goes through, in order; each stage counts the pieces it has finished.
enum EStage { kRead, kHash, kCipher, kWrite, kStages };

class CPipeline {
 public:
  CPipeline(const SEmbedJob& job, size_t pieceSize, size_t slots)
      : m_job(job), m_nPiece(pieceSize), m_nSlots(slots), m_ring(new uint8_t[pieceSize * slots]) {
    m_nPieces = static_cast<size_t>((job.length + pieceSize - 1) / pieceSize);
  }

  size_t Pieces() const { return m_nPieces; }
  uint8_t* Slot(size_t k) { return m_ring.get() + (k % m_nSlots) * m_nPiece; }
  // Bytes of the document in piece k.
  size_t Length(size_t k) const {
    return static_cast<size_t>(std::min<uint64_t>(m_nPiece, m_job.length - uint64_t{k} * m_nPiece));
  }

  // Waits until piece k may enter `stage`: the stage before has finished it, or (for the reader)
  // the writer has freed its slot. False when the pipeline stops.
  bool WaitFor(EStage stage, size_t k) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] {
      if (m_bStop) return true;
      if (stage == kRead) return k < m_done[kWrite] + m_nSlots;
      return m_done[Before(stage)] > k;
    });
    return !m_bStop;
  }
  void Finished(EStage stage, size_t k) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done[stage] = k + 1;
    }
    m_cv.notify_all();
  }
  // Stops every stage; the first failure's words are kept.
  void Stop(const std::string& error = {}) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_bStop && !error.empty()) m_sError = error;
      m_bStop = true;
    }
    m_cv.notify_all();
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sError;
  }

  void Reader() {
    for (size_t k = 0; k < m_nPieces; ++k) {
      if (!WaitFor(kRead, k)) return;
      uint8_t* dst = Slot(k);
      size_t want = Length(k);
      uint64_t at = uint64_t{k} * m_nPiece;
      while (want > 0) {
        ssize_t got = ::pread(m_job.documentFd, dst, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Stop(SystemErrorText(errno));
        if (got == 0) return Stop("unexpected end of data");  // the document got shorter
        dst += got;
        at += static_cast<uint64_t>(got);
        want -= static_cast<size_t>(got);
      }
      Finished(kRead, k);
    }
  }

  void Hasher() {
    for (size_t k = 0; k < m_nPieces; ++k) {
      if (!WaitFor(kHash, k)) return;
      m_digest.Update(Slot(k), Length(k));
      Finished(kHash, k);
    }
  }

  void Cipher() {
    try {
      CRijndael cipher;
      cipher.MakeKey(m_job.keyMaterial, m_job.keyMaterial + 32, 32, 32);
      cipher.ResetChain();
      for (size_t k = 0; k < m_nPieces; ++k) {
        if (!WaitFor(kCipher, k)) return;
        size_t n = Length(k), padded = Padded(n);
        std::memset(Slot(k) + n, 0, padded - n);
        cipher.Encrypt(Slot(k), Slot(k), padded, CRijndael::CBC);
        Finished(kCipher, k);
      }
    } catch (const std::exception& e) {
      Stop(e.what());
    }
  }

  void FinalHash(uint8_t out[kDigestSize]) { m_digest.Final(out); }
  bool Encrypting() const { return m_job.keyMaterial != nullptr; }
  EStage Before(EStage stage) const {
    if (stage == kWrite) return Encrypting() ? kCipher : kHash;
    return static_cast<EStage>(stage - 1);
  }
  size_t Padded(size_t n) const { return Encrypting() ? (n + kBlock - 1) / kBlock * kBlock : n; }

 private:
  const SEmbedJob& m_job;
  const size_t m_nPiece, m_nSlots;
  size_t m_nPieces = 0;
  // Not cleared: every byte is read into before it is used, and clearing would touch every page.
  std::unique_ptr<uint8_t[]> m_ring;
  CDigest m_digest;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_done[kStages] = {};
  bool m_bStop = false;
  std::string m_sError;
};

// The encrypted embedding's progress lines: one whenever the count of bytes written, taken block
// by block, passes a multiple of the interval (about 320 lines at most), showing the document
// bytes read up to that block.
class CProgress {
 public:
  CProgress(uint64_t length, ILogSink* log) : m_length(length), m_log(log) {
    uint64_t interval = std::min<uint64_t>(length / 320, 320000);
    if (interval == 0) interval = 320;
    m_step = std::lcm(interval, uint64_t{kBlock});
    Log(m_log, Percent("Encrypting and embedding file %0.1f%% done.", 0.0));
  }
  // A piece of `padded` bytes (n of them the document's) is written after `written` bytes.
  void Piece(uint64_t written, size_t padded) {
    if (!m_log) return;
    for (uint64_t at = (written / m_step + 1) * m_step; at <= written + padded; at += m_step)
      Line(std::min<uint64_t>(at, m_length));
  }
  void Done() {
    if (m_log) Line(m_length);
  }

 private:
  void Line(uint64_t upTo) {
    m_log->ReplaceLastLine(
        Percent("Encrypting and embedding file  %0.1f%% done.",
                m_length ? static_cast<double>(upTo) / static_cast<double>(m_length) * 100.0 : 100.0));
  }
  uint64_t m_length;
  ILogSink* m_log;
  uint64_t m_step;
};

}  // namespace

EEmbedResult EmbedDocument(const SEmbedJob& job, CAtomicFileOutStream& out, uint8_t hash[kDigestSize],
                           ILogSink* log, std::string& error) {
  const size_t piece = std::max<size_t>(kBlock, (job.pieceSize + kBlock - 1) / kBlock * kBlock);
  const size_t pieces = static_cast<size_t>((job.length + piece - 1) / piece);
  const size_t slots = std::max<size_t>(1, std::min<size_t>(std::max<size_t>(job.pieces, 2), pieces));
  std::unique_ptr<CPipeline> pipeline;
  try {
    pipeline = std::make_unique<CPipeline>(job, piece, slots);
  } catch (const std::bad_alloc&) {
    error = SystemErrorText(ENOMEM);
    return EEmbedResult::kFailed;
  }
  CPipeline& p = *pipeline;
  std::unique_ptr<CProgress> progress;
  if (p.Encrypting()) progress = std::make_unique<CProgress>(job.length, log);
  (void)::posix_fadvise(job.documentFd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Every thread started is joined before this returns, whatever happens.
  std::vector<std::thread> threads;
  struct SJoin {
    CPipeline& p;
    std::vector<std::thread>& threads;
    ~SJoin() {
      p.Stop();
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } join{p, threads};

  bool cancelled = false;
  try {
    threads.emplace_back(&CPipeline::Reader, &p);
    threads.emplace_back(&CPipeline::Hasher, &p);
    if (p.Encrypting()) threads.emplace_back(&CPipeline::Cipher, &p);

    uint64_t written = 0;
    for (size_t k = 0; k < p.Pieces(); ++k) {
      if (job.keepRunning && !job.keepRunning()) {
        cancelled = true;
        p.Stop();
        break;
      }
      if (!p.WaitFor(kWrite, k)) break;
      const size_t padded = p.Padded(p.Length(k));
      out.Write(p.Slot(k), padded);
      // The disk starts on what is written while the rest is read, hashed and encrypted, so the
      // sync before the rename finds little left to do.
      out.StartWriteback();
      if (progress) progress->Piece(written, padded);
      written += padded;
      p.Finished(kWrite, k);
    }
  } catch (const CStreamError& e) {
    p.Stop(e.what());
  } catch (const std::system_error& e) {  // no thread could be started
    p.Stop(e.what());
  }
  p.Stop();
  for (auto& t : threads) t.join();
  threads.clear();

  if (cancelled) return EEmbedResult::kCancelled;
  error = p.Error();
  if (!error.empty()) return EEmbedResult::kFailed;
  p.FinalHash(hash);
  if (progress) progress->Done();
  return EEmbedResult::kDone;
}

}  // namespace records
