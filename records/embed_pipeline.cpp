#include "records/embed_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#ifndef QUILLORA_NO_THREADS
#include <thread>
#endif
#include <vector>

#include "crypto/rijndael.h"
#include "progress/log_sink.h"
#include "records/byte_source.h"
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

  // ---- one piece through one stage ----
  bool ReadPiece(size_t k) {
    std::string error;
    if (m_job.document->ReadAt(uint64_t{k} * m_nPiece, Slot(k), Length(k), error)) return true;
    Stop(error.empty() ? std::string("unexpected end of data") : error);
    return false;
  }
  void HashPiece(size_t k) { m_digest.Update(Slot(k), Length(k)); }
  // The key is set up once, before the first piece; false (and stopped) when it cannot be.
  bool StartCipher() {
    try {
      m_cipher.MakeKey(m_job.keyMaterial, m_job.keyMaterial + 32, 32, 32);
      m_cipher.ResetChain();
      return true;
    } catch (const std::exception& e) {
      Stop(e.what());
      return false;
    }
  }
  bool CipherPiece(size_t k) {
    try {
      size_t n = Length(k), padded = Padded(n);
      std::memset(Slot(k) + n, 0, padded - n);
      m_cipher.Encrypt(Slot(k), Slot(k), padded, CRijndael::CBC);
      return true;
    } catch (const std::exception& e) {
      Stop(e.what());
      return false;
    }
  }

  // Stops every stage; the first failure's words are kept (also when the stages were stopped
  // before, as the writer's failure stops them while it unwinds).
  void Stop(const std::string& error = {}) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_sError.empty() && !error.empty()) m_sError = error;
      m_bStop = true;
    }
    m_cv.notify_all();
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sError;
  }

#ifndef QUILLORA_NO_THREADS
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

  // The stages' threads.
  void Reader() {
    for (size_t k = 0; k < m_nPieces; ++k) {
      if (!WaitFor(kRead, k) || !ReadPiece(k)) return;
      Finished(kRead, k);
    }
  }
  void Hasher() {
    for (size_t k = 0; k < m_nPieces; ++k) {
      if (!WaitFor(kHash, k)) return;
      HashPiece(k);
      Finished(kHash, k);
    }
  }
  void Cipher() {
    if (!StartCipher()) return;
    for (size_t k = 0; k < m_nPieces; ++k) {
      if (!WaitFor(kCipher, k) || !CipherPiece(k)) return;
      Finished(kCipher, k);
    }
  }
#endif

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
  CRijndael m_cipher;  // used by the cipher stage only

  std::mutex m_mutex;
  std::condition_variable m_cv;
#ifndef QUILLORA_NO_THREADS
  size_t m_done[kStages] = {};
#endif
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

// Writes piece k (once the stages before it are done) and reports progress.
struct SWriter {
  CPipeline& p;
  COutStream& out;
  CProgress* progress;
  uint64_t written = 0;

  void Piece(size_t k) {
    const size_t padded = p.Padded(p.Length(k));
    out.Write(p.Slot(k), padded);
    // The disk starts on what is written while the rest is read, hashed and encrypted, so the
    // sync before the rename finds little left to do.
    out.StartWriteback();
    if (progress) progress->Piece(written, padded);
    written += padded;
  }
};

#ifdef QUILLORA_NO_THREADS

// Every stage of a piece in turn on this thread. True when cancelled.
bool RunPieces(const SEmbedJob& job, CPipeline& p, SWriter& writer) {
  if (p.Encrypting() && p.Pieces() != 0 && !p.StartCipher()) return false;
  for (size_t k = 0; k < p.Pieces(); ++k) {
    if (job.keepRunning && !job.keepRunning()) return true;
    if (!p.ReadPiece(k)) return false;
    p.HashPiece(k);
    if (p.Encrypting() && !p.CipherPiece(k)) return false;
    writer.Piece(k);
  }
  return false;
}

#else

// The reader, the hasher and the cipher on threads of their own, the writer on this one. True
// when cancelled. Every thread started is joined before this returns, whatever happens.
bool RunPieces(const SEmbedJob& job, CPipeline& p, SWriter& writer) {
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

  threads.emplace_back(&CPipeline::Reader, &p);
  threads.emplace_back(&CPipeline::Hasher, &p);
  if (p.Encrypting()) threads.emplace_back(&CPipeline::Cipher, &p);
  for (size_t k = 0; k < p.Pieces(); ++k) {
    if (job.keepRunning && !job.keepRunning()) return true;
    if (!p.WaitFor(kWrite, k)) break;
    writer.Piece(k);
    p.Finished(kWrite, k);
  }
  return false;
}

#endif

}  // namespace

EEmbedResult EmbedDocument(const SEmbedJob& job, COutStream& out, uint8_t hash[kDigestSize], ILogSink* log,
                           std::string& error) {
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
  SWriter writer{p, out, progress.get()};

  bool cancelled = false;
  try {
    cancelled = RunPieces(job, p, writer);
  } catch (const CStreamError& e) {
    p.Stop(e.what());
  } catch (const std::system_error& e) {  // no thread could be started
    p.Stop(e.what());
  }
  p.Stop();

  if (cancelled) return EEmbedResult::kCancelled;
  error = p.Error();
  if (!error.empty()) return EEmbedResult::kFailed;
  p.FinalHash(hash);
  if (progress) progress->Done();
  return EEmbedResult::kDone;
}

struct CEmbedStream::SCipher {
  CRijndael cipher;
  std::unique_ptr<CProgress> progress;
};

CEmbedStream::CEmbedStream(uint64_t length, const uint8_t* keyMaterial, ILogSink* log)
    : m_nLength(length),
      m_piece(static_cast<size_t>(
          std::min<uint64_t>(SEmbedJob().pieceSize, (length + kBlock - 1) / kBlock * kBlock))) {
  if (!keyMaterial) return;
  m_pCipher = std::make_unique<SCipher>();
  m_pCipher->progress = std::make_unique<CProgress>(length, log);
  m_pCipher->cipher.MakeKey(keyMaterial, keyMaterial + 32, 32, 32);
  m_pCipher->cipher.ResetChain();
}

CEmbedStream::~CEmbedStream() = default;

bool CEmbedStream::Push(const uint8_t* data, size_t n, COutStream& out, std::string& error) {
  if (n > m_nLength - m_nTaken) {
    error = "the document is longer than it was";
    return false;
  }
  m_nTaken += n;
  while (n) {
    const size_t take = std::min(n, m_piece.size() - m_nFill);
    std::memcpy(m_piece.data() + m_nFill, data, take);
    m_nFill += take;
    data += take;
    n -= take;
    if (m_nFill == m_piece.size() && !Piece(out, error)) return false;
  }
  return true;
}

// The piece gathered: hashed, encrypted (the last one zero-padded to the block) and written.
bool CEmbedStream::Piece(COutStream& out, std::string& error) {
  m_digest.Update(m_piece.data(), m_nFill);
  size_t padded = m_nFill;
  if (m_pCipher) {
    padded = (m_nFill + kBlock - 1) / kBlock * kBlock;
    std::memset(m_piece.data() + m_nFill, 0, padded - m_nFill);
    try {
      m_pCipher->cipher.Encrypt(m_piece.data(), m_piece.data(), padded, CRijndael::CBC);
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }
  out.Write(m_piece.data(), padded);
  if (m_pCipher) m_pCipher->progress->Piece(m_nWritten, padded);
  m_nWritten += padded;
  m_nFill = 0;
  return true;
}

bool CEmbedStream::Finish(COutStream& out, uint8_t hash[kDigestSize], std::string& error) {
  if (m_nTaken != m_nLength) {
    error = "unexpected end of data";
    return false;
  }
  if (m_nFill && !Piece(out, error)) return false;
  m_digest.Final(hash);
  if (m_pCipher) m_pCipher->progress->Done();
  return true;
}

}  // namespace records
