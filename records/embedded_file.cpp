// The document embedded in a signed file: plain, or encrypted with Rijndael (32-byte key and block)
// in one CBC chain under the SHA-512 of a password. Data moves in large pieces through fixed
// buffers, so documents of any size take constant memory.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#ifndef QUILLORA_NO_THREADS
#include <thread>
#endif

#include "crypto/crc16.h"
#include "crypto/rijndael.h"
#include "progress/log_sink.h"
#include "records/byte_source.h"
#include "records/digest.h"
#include "records/embedded_export.h"
#include "records/log_text.h"
#include "records/record_stream.h"
#include "records/signature_file.h"

using namespace records;

namespace {

// Writes a document into a signed file, plain or encrypted, and takes it back out. The two Save
// methods copy from a source stream to an output stream piece by piece and compute no hash.
// ExportEmbedded goes the other way: it checks key, sizes and hash field first, then hands over to
// CopyPlain or CDecryption, which hash what they write and compare the result with m_pFileHash.
// The comparison comes after the last piece, so the sink already holds the document when a
// mismatch is reported. An encrypted export needs m_pEmbeddedKey, which the password methods set
// and check against m_wKeyCheck.
constexpr size_t kBlock = 32;
// Pieces are padded to the block one by one, so a size that is no multiple of 32 would put zeros
// into the middle of the document. CDecryption uses a quarter of this, which must stay a multiple
// too.
constexpr size_t kPiece = 1 << 20;  // a multiple of the block

std::string Percent(const char* format, double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

#ifndef QUILLORA_NO_THREADS
// Hashes pieces in the order given on a thread of its own, so that the caller can decrypt and
// write the next piece meanwhile. A piece must stay unchanged until it is hashed (WaitPending).
class CHashThread {
 public:
  // Starting the thread can throw std::system_error; CDecryption::Run catches it and hashes in
  // line instead.
  explicit CHashThread(CDigest& digest) : m_digest(digest), m_thread([this] { Run(); }) {}
  ~CHashThread() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Set under the lock, so that the thread cannot miss the wake-up between testing its
      // condition and going to sleep.
      m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();  // after the pieces handed over are hashed
  }
  CHashThread(const CHashThread&) = delete;
  CHashThread& operator=(const CHashThread&) = delete;

  void Push(const uint8_t* data, size_t n) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // The pointer alone is queued; the bytes stay in the caller's buffer.
      m_pieces.push_back({data, n});
    }
    m_wake.notify_all();
  }
  // Returns once at most `pending` of the pieces handed over are still to be hashed (the newest).
  void WaitPending(size_t pending) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The piece being hashed right now is still in the queue and counts as pending. With six
    // queued and pending = 5, this waits until the oldest is finished.
    m_hashed.wait(lock, [&] { return m_pieces.size() <= pending; });
  }

 private:
  struct SPiece {
    const uint8_t* data;
    size_t n;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [&] { return m_bStop || !m_pieces.empty(); });
      // An empty queue here means that stop was asked for. With pieces left, the loop goes on
      // hashing, so stopping drops none of them.
      if (m_pieces.empty()) return;
      const SPiece piece = m_pieces.front();
      // Hashing runs without the lock, so that the caller can hand over the next piece meanwhile.
      // The lock guards the queue and the stop flag, not the digest.
      lock.unlock();
      m_digest.Update(piece.data, piece.n);
      lock.lock();
      m_pieces.pop_front();  // only now may the caller reuse it
      m_hashed.notify_all();
    }
  }

  CDigest& m_digest;
  std::mutex m_lock;
  std::condition_variable m_wake, m_hashed;
  std::deque<SPiece> m_pieces;
  bool m_bStop = false;
  std::thread m_thread;  // last: starts once the members above exist
};
#endif

// Sixteen bits can agree for a different password as well, so a match here does not prove the key;
// the hash comparison after decryption decides.
uint16_t KeyCheck(const uint8_t* data, size_t n) { return Crc16(data, n); }

// The 64 bytes of the SHA-512 serve as two halves: bytes 0 to 31 are the cipher key, bytes 32 to
// 63 go to MakeKey as the start of the chain.
CSecureBytes KeyMaterial(const std::string& password) {
  CSecureBytes key(CSignatureFile::kKeyMaterialSize);
  Sha512(password.data(), password.size(), key.data());
  return key;
}

// Progress interval: a line whenever the byte count is a multiple of it (about 320 lines at most).
uint64_t ProgressInterval(uint64_t length) {
  // For 1,000,000 bytes the interval is 3125. Progress is tested at block ends, which are
  // multiples of 32, so a line comes at every 100,000 bytes: ten lines.
  uint64_t p = std::min<uint64_t>(length / 320, 320000);
  // Below 320 bytes the quotient is 0, and the callers' modulo would divide by zero.
  return p ? p : 320;
}

}  // namespace

// Compares nothing: it replaces both the key and m_wKeyCheck, so from then on
// CheckEmbeddedPassword measures passwords against this one.
void CSignatureFile::SetEmbeddedPassword(const std::string& password) {
  ForgetEmbeddedPassword();
  m_pEmbeddedKey = KeyMaterial(password);
  m_wKeyCheck = KeyCheck(m_pEmbeddedKey.data(), m_pEmbeddedKey.size());
}

bool CSignatureFile::CheckEmbeddedPassword(const std::string& password) {
  // An empty password asks whether key material is already held; it is not hashed or compared with
  // m_wKeyCheck.
  if (password.empty()) return m_pEmbeddedKey.size() == kKeyMaterialSize;
  CSecureBytes key = KeyMaterial(password);
  // A wrong password leaves the key held so far in place.
  if (KeyCheck(key.data(), key.size()) != m_wKeyCheck) return false;
  m_pEmbeddedKey.swap(key);
  return true;
}

// Swapping with an empty temporary gives up the buffer at the end of the statement. m_wKeyCheck
// stays, so a password can still be checked later.
void CSignatureFile::ForgetEmbeddedPassword() { CSecureBytes().swap(m_pEmbeddedKey); }

void CSignatureFile::ForgetEmbeddedFile() {
  // Asked before the sizes are cleared, and once true it stays true through further calls.
  m_bEmbeddedForgotten = m_bEmbeddedForgotten || HasEmbeddedFile();
  m_dwEmbeddedSize = 0;
  m_dwHeaderSize = 0;
}

bool CSignatureFile::SaveEmbeddedFile(CInStream& source, uint64_t length, COutStream& out,
                                      ILogSink* log) const {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, kPiece)));
  try {
    for (uint64_t done = 0; done < length;) {
      // The last piece is the remainder: 2,500,000 bytes go as 1,048,576 twice and then 402,848.
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
      source.Read(buf.data(), n);
      out.Write(buf.data(), n);
      done += n;
    }
  } catch (const CStreamError& e) {
    Log(log, "Error during Embedding file.\r\n " + std::string(e.what()).substr(0, 300));
    return false;
  }
  return true;
}

bool CSignatureFile::SaveEmbeddedEncryptedFile(CInStream& source, uint64_t length, COutStream& out,
                                               const uint8_t* keyMaterial, ILogSink* log) const {
  if (!keyMaterial) {
    Log(log, "Error During Encrypt in SaveEmbeddedEncryptedFile()");
    return false;
  }
  const uint64_t interval = ProgressInterval(length);
  std::vector<uint8_t> buf;
  try {
    // Rounded up to the block so that the padding of a short last piece fits: 100 bytes get a
    // buffer of 128.
    buf.resize(static_cast<size_t>(std::min<uint64_t>((length + kBlock - 1) / kBlock * kBlock, kPiece)));
  } catch (const std::bad_alloc&) {
    Log(log, "Error could not allocate memory in SaveEmbeddedEncryptedFile(..)");
    return false;
  }
  try {
    CRijndael cipher;
    cipher.MakeKey(keyMaterial, keyMaterial + 32, 32, 32);
    // Reset once, before the loop: the chain runs on from piece to piece, and a reset inside the
    // loop would give data that CDecryption cannot read back.
    cipher.ResetChain();
    Log(log, Percent("Encrypting and embedding file %0.1f%% done.", 0.0));
    uint64_t read = 0, written = 0;
    while (read < length) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - read));
      source.Read(buf.data(), n);
      size_t padded = (n + kBlock - 1) / kBlock * kBlock;
      // Clears nothing for full pieces. A document of 100 bytes is written as 128, so the reader
      // needs the original size to drop the last 28.
      std::memset(buf.data() + n, 0, padded - n);
      cipher.Encrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
      out.Write(buf.data(), padded);
      // Progress as if block by block: a line after each block that ends on a multiple of the
      // interval, showing the source bytes read up to that block.
      if (log) {
        for (size_t off = kBlock; off <= padded; off += kBlock) {
          // Tests the padded count, while the percentage uses source bytes capped at length, so it
          // cannot pass 100. With length 1000 the interval is 3, and lines come at 96, 192 and so
          // on up to 960.
          if ((written + off) % interval != 0) continue;
          uint64_t upTo = std::min<uint64_t>(read + off, length);
          log->ReplaceLastLine(Percent("Encrypting and embedding file  %0.1f%% done.",
                                       static_cast<double>(upTo) / static_cast<double>(length) * 100.0));
        }
      }
      read += n;
      written += padded;
    }
    // The last multiple of the interval may fall short of the end, so the closing line is written
    // separately.
    if (log) log->ReplaceLastLine(Percent("Encrypting and embedding file  %0.1f%% done.", 100.0));
  } catch (const CRijndaelException&) {
    Log(log, "Error During Encrypt in SaveEmbeddedEncryptedFile()");
    return false;
  } catch (const CStreamError& e) {
    Log(log, "Error during Embedding file.\r\n " + std::string(e.what()).substr(0, 300));
    return false;
  }
  return true;
}

// ---- export ----

namespace {

// The embedded document's bytes, copied as they are; their SHA-512 must be the file hash.
EExportResult CopyPlain(const CSignatureFile& file, const IByteSource& container, COutStream* sink,
                        ILogSink* log, std::string& error) {
  const uint64_t offset = file.m_dwHeaderSize, length = file.m_dwEmbeddedSize;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, kPiece)));
  CDigest digest;
  for (uint64_t done = 0; done < length;) {
    if (log && !log->KeepRunning()) return EExportResult::kCancelled;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
    if (!container.ReadAt(offset + done, buf.data(), n, error)) return EExportResult::kReadFailed;
    digest.Update(buf.data(), n);
    if (sink) {
      try {
        sink->Write(buf.data(), n);
      } catch (const CStreamError& e) {
        error = e.what();
        return EExportResult::kWriteFailed;
      }
    }
    done += n;
  }
  uint8_t hash[kDigestSize];
  digest.Final(hash);
  // The size is tested first, so that memcmp does not read past a shorter stored hash; a missing
  // hash counts as a mismatch.
  if (file.m_pFileHash.size() != kDigestSize || std::memcmp(hash, file.m_pFileHash.data(), kDigestSize) != 0)
    return EExportResult::kMismatch;
  return EExportResult::kDone;
}

// Decrypting and writing one piece while the piece before is hashed on another thread (where
// threads can be started); the pieces take turns in a ring of buffers.
class CDecryption {
 public:
  CDecryption(const CSignatureFile& file, const IByteSource& container, COutStream* sink, ILogSink* log)
      : m_file(file),
        m_container(container),
        m_sink(sink),
        m_log(log),
        m_length(file.m_dwEmbeddedSize),
        m_interval(ProgressInterval(m_length)) {}

  EExportResult Run(std::string& error) {
    // Six buffers of at most 256 KiB each make 1.5 MiB for the whole ring.
    constexpr size_t kDecryptPiece = kPiece / 4;
    try {
      for (auto& buf : m_ring)
        buf.resize(static_cast<size_t>(
            std::min<uint64_t>((m_length + kBlock - 1) / kBlock * kBlock, kDecryptPiece)));
    } catch (const std::bad_alloc&) {
      Log(m_log, "Error could not allocate memory in AESDecryptEmbeddedFile(..)");
      error = "out of memory";
      return EExportResult::kReadFailed;
    }
#ifndef QUILLORA_NO_THREADS
    try {
      m_hasher.emplace(m_digest);
    } catch (const std::system_error&) {  // none: hashed in line
    }
#endif
    EExportResult result = EExportResult::kDone;
    try {
      result = Pieces(error);
    } catch (const CRijndaelException&) {
      Log(m_log, "Error During Decrypt in AESDecryptEmbeddedFile()");
      error = "the cipher failed";
      result = EExportResult::kReadFailed;
    }
#ifndef QUILLORA_NO_THREADS
    // Joins the thread, on failed and cancelled runs too. Final must come after this, or it could
    // run while pieces are still queued.
    m_hasher.reset();  // every piece hashed
#endif
    if (result != EExportResult::kDone) return result;
    uint8_t hash[kDigestSize];
    m_digest.Final(hash);
    if (m_log) m_log->ReplaceLastLine(Percent("Decrypting file %0.1f%% done.", 100.0));
    Log(m_log, "Checking file HASH.");
    if (m_file.m_pFileHash.size() != kDigestSize ||
        std::memcmp(hash, m_file.m_pFileHash.data(), kDigestSize) != 0) {
      Log(m_log, "Error the decrypted Hash value is not the same as the hash value in signature.");
      return EExportResult::kMismatch;
    }
    return EExportResult::kDone;
  }

 private:
  EExportResult Pieces(std::string& error) {
    CRijndael cipher;
    cipher.MakeKey(m_file.m_pEmbeddedKey.data(), m_file.m_pEmbeddedKey.data() + 32, 32, 32);
    cipher.ResetChain();
    Log(m_log, Percent("Decrypting file %0.1f%% done.", 0.0));
    // read counts stored bytes and plain counts document bytes; they part at the padding.
    uint64_t read = 0, plain = 0;
    const uint64_t original = m_file.m_dwOriginalEmbeddedFileSize;
    for (size_t turn = 0; read < m_length; ++turn) {
      if (m_log && !m_log->KeepRunning()) return EExportResult::kCancelled;
      std::vector<uint8_t>& buf = m_ring[turn % kRing];
#ifndef QUILLORA_NO_THREADS
      // Must come before ReadAt overwrites the buffer. Turn 6 takes buffer 0 again: the pieces of
      // turns 1 to 5 may still wait, but that of turn 0 must be done.
      if (m_hasher) m_hasher->WaitPending(kRing - 1);  // this buffer's last piece is hashed
#endif
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), m_length - read));
      if (!m_container.ReadAt(m_file.m_dwHeaderSize + read, buf.data(), n, error)) {
        // The kind of error is told by its text alone, so this wording must stay the same as the
        // one ReadAt reports.
        const bool ended = error == "unexpected end of data";
        Log(m_log, StreamErrorLine(
                       CStreamError(ended ? CStreamError::kEndOfData : CStreamError::kFileError, error)));
        return EExportResult::kReadFailed;
      }
      const size_t padded = (n + kBlock - 1) / kBlock * kBlock;
      std::memset(buf.data() + n, 0, padded - n);
      cipher.Decrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
      Progress(read, padded);
      // Only the document's own bytes count; the zero padding after it does not.
      const size_t take =
          plain < original ? static_cast<size_t>(std::min<uint64_t>(padded, original - plain)) : 0;
      // With an original size of 100 and 128 stored bytes, take is 100. From here until its next
      // turn the buffer must not change, because the hash thread may be reading it while the sink
      // writes it.
      Hash(buf.data(), take);
      if (m_sink && take) {
        try {
          m_sink->Write(buf.data(), take);
        } catch (const CStreamError& e) {
          error = e.what();
          return EExportResult::kWriteFailed;
        }
      }
      plain += take;
      read += n;
    }
    return EExportResult::kDone;
  }

  void Progress(uint64_t read, size_t padded) {
    if (!m_log) return;
    for (size_t off = kBlock; off <= padded; off += kBlock) {
      // Unlike the encrypting side, the interval is tested on the capped count of stored bytes.
      // For 1024 of them the interval is 3 and the first line, at 96, shows 9.4%.
      const uint64_t upTo = std::min<uint64_t>(read + off, m_length);
      if (upTo % m_interval != 0) continue;
      m_log->ReplaceLastLine(Percent("Decrypting file %0.1f%% done.",
                                     static_cast<double>(upTo) / static_cast<double>(m_length) * 100.0));
    }
  }

  void Hash(const uint8_t* data, size_t n) {
#ifndef QUILLORA_NO_THREADS
    if (m_hasher && n) {
      m_hasher->Push(data, n);
      return;
    }
#endif
    m_digest.Update(data, n);
  }

  static constexpr size_t kRing = 6;
  const CSignatureFile& m_file;
  const IByteSource& m_container;
  COutStream* m_sink;
  ILogSink* m_log;
  const uint64_t m_length;
  // Computed from m_length in the constructor, so it has to be declared after it.
  const uint64_t m_interval;
  std::vector<uint8_t> m_ring[kRing];
  CDigest m_digest;
#ifndef QUILLORA_NO_THREADS
  std::optional<CHashThread> m_hasher;  // declared after the ring and digest: gone before them
#endif
};

}  // namespace

EExportResult ExportEmbedded(const CSignatureFile& file, const IByteSource& container, COutStream* sink,
                             ILogSink* log, std::string& error) {
  if (!file.HasEmbeddedFile()) return EExportResult::kNoEmbeddedDocument;
  if (file.m_bEncrypt) {
    // Checked before anything is read or written; Pieces relies on it when it takes 32 bytes from
    // the middle of the key material.
    const CSecureBytes& key = file.m_pEmbeddedKey;
    if (key.size() != CSignatureFile::kKeyMaterialSize ||
        KeyCheck(key.data(), key.size()) != file.m_wKeyCheck) {
      Log(log, "Error no valid password");
      return EExportResult::kWrongKey;
    }
    if (file.m_dwOriginalEmbeddedFileSize == 0) {
      Log(log, "Error m_dwOriginalEmbeddedFileSize==0");
      return EExportResult::kMismatch;
    }
    // Fails before the work of decrypting; a plain document without a hash is found out at the end
    // of CopyPlain.
    if (file.m_pFileHash.empty()) {
      Log(log, "Error m_pFileHash==0");
      return EExportResult::kMismatch;
    }
  }
  // Widened before adding, so that the sum is made in 64 bits. Header 200 and document 1000 need
  // at least 1200 bytes; more is accepted. A short container fails before the sink gets anything.
  if (container.Size() < uint64_t{file.m_dwHeaderSize} + file.m_dwEmbeddedSize) {
    Log(log, "Error unexpected end of file.");
    error = "unexpected end of data";
    return EExportResult::kReadFailed;
  }
  if (!file.m_bEncrypt) return CopyPlain(file, container, sink, log, error);
  return CDecryption(file, container, sink, log).Run(error);
}
