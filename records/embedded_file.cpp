// The document embedded in a signed file: plain, or encrypted with Rijndael (32-byte key and block)
// in one CBC chain under the SHA-512 of a password. Data moves in large pieces through fixed
// buffers, so documents of any size take constant memory.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "crypto/crc16.h"
#include "progress/log_sink.h"
#include "crypto/rijndael.h"
#include "records/log_text.h"
#include "records/digest.h"
#include "records/record_stream.h"
#include "records/signature_file.h"

using namespace records;

namespace {

constexpr size_t kBlock = 32;
constexpr size_t kPiece = 1 << 20;  // a multiple of the block

std::string Percent(const char* format, double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Hashes pieces in the order given on a thread of its own, so that the caller can decrypt and
// write the next piece meanwhile. A piece must stay unchanged until it is hashed (WaitPending).
class CHashThread {
 public:
  explicit CHashThread(CDigest& digest) : m_digest(digest), m_thread([this] { Run(); }) {}
  ~CHashThread() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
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
      m_pieces.push_back({data, n});
    }
    m_wake.notify_all();
  }
  // Returns once at most `pending` of the pieces handed over are still to be hashed (the newest).
  void WaitPending(size_t pending) {
    std::unique_lock<std::mutex> lock(m_lock);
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
      if (m_pieces.empty()) return;
      const SPiece piece = m_pieces.front();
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

uint16_t KeyCheck(const uint8_t* data, size_t n) { return Crc16(data, n); }

CSecureBytes KeyMaterial(const std::string& password) {
  CSecureBytes key(CSignatureFile::kKeyMaterialSize);
  Sha512(password.data(), password.size(), key.data());
  return key;
}

// Progress interval: a line whenever the byte count is a multiple of it (about 320 lines at most).
uint64_t ProgressInterval(uint64_t length) {
  uint64_t p = std::min<uint64_t>(length / 320, 320000);
  return p ? p : 320;
}

}  // namespace

void CSignatureFile::SetEmbeddedPassword(const std::string& password) {
  ForgetEmbeddedPassword();
  m_pEmbeddedKey = KeyMaterial(password);
  m_wKeyCheck = KeyCheck(m_pEmbeddedKey.data(), m_pEmbeddedKey.size());
}

bool CSignatureFile::CheckEmbeddedPassword(const std::string& password) {
  if (password.empty()) return m_pEmbeddedKey.size() == kKeyMaterialSize;
  CSecureBytes key = KeyMaterial(password);
  if (KeyCheck(key.data(), key.size()) != m_wKeyCheck) return false;
  m_pEmbeddedKey.swap(key);
  return true;
}

void CSignatureFile::ForgetEmbeddedPassword() { CSecureBytes().swap(m_pEmbeddedKey); }

void CSignatureFile::ForgetEmbeddedFile() {
  m_dwEmbeddedSize = 0;
  m_dwHeaderSize = 0;
}

bool CSignatureFile::OpenEmbeddedFile(const std::string& containerPath, CFileInStream& stream,
                                      uint32_t& length, ILogSink* log) const {
  if (!HasEmbeddedFile() || containerPath.empty()) return false;
  struct stat st;
  if (::stat(containerPath.c_str(), &st) != 0) {
    Log(log, "Error file '" + containerPath + "' does not exist.\r\n");
    return false;
  }
  std::string error;
  if (!stream.Open(containerPath, &error)) {
    Log(log, "Error could not open file '" + containerPath + "'\r\n " + error.substr(0, 300));
    return false;
  }
  if (stream.Size() < static_cast<uint64_t>(m_dwHeaderSize) + m_dwEmbeddedSize) {
    Log(log, "Error unexpected end of file.");
    stream.Close();
    return false;
  }
  stream.Seek(m_dwHeaderSize);
  length = m_dwEmbeddedSize;
  return true;
}

bool CSignatureFile::SaveEmbeddedFile(CInStream& source, uint64_t length, COutStream& out,
                                      ILogSink* log) const {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, kPiece)));
  try {
    for (uint64_t done = 0; done < length;) {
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
    buf.resize(static_cast<size_t>(std::min<uint64_t>((length + kBlock - 1) / kBlock * kBlock, kPiece)));
  } catch (const std::bad_alloc&) {
    Log(log, "Error could not allocate memory in SaveEmbeddedEncryptedFile(..)");
    return false;
  }
  try {
    CRijndael cipher;
    cipher.MakeKey(keyMaterial, keyMaterial + 32, 32, 32);
    cipher.ResetChain();
    Log(log, Percent("Encrypting and embedding file %0.1f%% done.", 0.0));
    uint64_t read = 0, written = 0;
    while (read < length) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - read));
      source.Read(buf.data(), n);
      size_t padded = (n + kBlock - 1) / kBlock * kBlock;
      std::memset(buf.data() + n, 0, padded - n);
      cipher.Encrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
      out.Write(buf.data(), padded);
      // Progress as if block by block: a line after each block that ends on a multiple of the
      // interval, showing the source bytes read up to that block.
      if (log) {
        for (size_t off = kBlock; off <= padded; off += kBlock) {
          if ((written + off) % interval != 0) continue;
          uint64_t upTo = std::min<uint64_t>(read + off, length);
          log->ReplaceLastLine(Percent("Encrypting and embedding file  %0.1f%% done.",
                                       static_cast<double>(upTo) / static_cast<double>(length) * 100.0));
        }
      }
      read += n;
      written += padded;
    }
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

bool CSignatureFile::AESDecryptEmbeddedFile(const std::string& containerPath, const std::string& targetPath,
                                            ILogSink* log, bool syncTarget) {
  if (!CheckEmbeddedPassword(std::string())) {
    Log(log, "Error no valid password");
    return false;
  }
  if (m_dwOriginalEmbeddedFileSize == 0) {
    Log(log, "Error m_dwOriginalEmbeddedFileSize==0");
    return false;
  }
  if (m_pFileHash.empty()) {
    Log(log, "Error m_pFileHash==0");
    return false;
  }
  CFileInStream in;
  uint32_t length = 0;
  if (!OpenEmbeddedFile(containerPath, in, length, log)) {
    Log(log, "Could not open embedded file.");
    return false;
  }

  // The target appears only once the whole document is decrypted and its hash matches.
  CAtomicFileOutStream out;
  auto targetError = [&](const std::string& system) {
    Log(log, "Error could not save to " + targetPath + ".\r\n");
    Log(log, "Try to save in a different path.");
    Log(log, "Error during Embedding file.\r\n " + system.substr(0, 300));
  };
  if (!targetPath.empty()) {
    std::string error;
    // A decrypted document is readable by its owner only, like the key that opened it.
    if (!out.Open(targetPath, &error, EFileAccess::kOwnerOnly)) {
      targetError(error);
      return false;
    }
  }

  // Decrypting and writing one piece while the piece before is hashed on another thread; the
  // pieces take turns in a ring of buffers.
  constexpr size_t kRing = 6;
  constexpr size_t kDecryptPiece = kPiece / 4;
  std::vector<uint8_t> ring[kRing];
  try {
    for (auto& buf : ring)
      buf.resize(static_cast<size_t>(
          std::min<uint64_t>((uint64_t{length} + kBlock - 1) / kBlock * kBlock, kDecryptPiece)));
  } catch (const std::bad_alloc&) {
    Log(log, "Error could not allocate memory in AESDecryptEmbeddedFile(..)");
    return false;
  }
  const uint64_t interval = ProgressInterval(length);
  CDigest digest;
  uint8_t hash[kDigestSize];
  std::optional<CHashThread> hasher;  // none when no thread can be started: hashed in line
  try {
    hasher.emplace(digest);
  } catch (const std::system_error&) {
  }
  try {
    CRijndael cipher;
    cipher.MakeKey(m_pEmbeddedKey.data(), m_pEmbeddedKey.data() + 32, 32, 32);
    cipher.ResetChain();
    Log(log, Percent("Decrypting file %0.1f%% done.", 0.0));
    uint64_t read = 0, plain = 0;
    const uint64_t original = m_dwOriginalEmbeddedFileSize;
    for (size_t turn = 0; read < length; ++turn) {
      std::vector<uint8_t>& buf = ring[turn % kRing];
      if (hasher) hasher->WaitPending(kRing - 1);  // this buffer's last piece is hashed
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - read));
      try {
        in.Read(buf.data(), n);
      } catch (const CStreamError& e) {
        Log(log, StreamErrorLine(e));
        return false;
      }
      size_t padded = (n + kBlock - 1) / kBlock * kBlock;
      std::memset(buf.data() + n, 0, padded - n);
      cipher.Decrypt(buf.data(), buf.data(), padded, CRijndael::CBC);
      if (log) {
        for (size_t off = kBlock; off <= padded; off += kBlock) {
          uint64_t upTo = std::min<uint64_t>(read + off, length);
          if (upTo % interval != 0) continue;
          log->ReplaceLastLine(Percent("Decrypting file %0.1f%% done.",
                                       static_cast<double>(upTo) / static_cast<double>(length) * 100.0));
        }
      }
      // Only the document's own bytes count; the zero padding after it does not.
      size_t take = plain < original ? static_cast<size_t>(std::min<uint64_t>(padded, original - plain)) : 0;
      if (hasher && take) {
        hasher->Push(buf.data(), take);
      } else {
        digest.Update(buf.data(), take);
      }
      if (!targetPath.empty() && take) {
        try {
          out.Write(buf.data(), take);
        } catch (const CStreamError& e) {
          targetError(e.what());
          return false;
        }
      }
      plain += take;
      read += n;
    }
  } catch (const CRijndaelException&) {
    Log(log, "Error During Decrypt in AESDecryptEmbeddedFile()");
    return false;
  }
  hasher.reset();  // every piece hashed
  in.Close();
  digest.Final(hash);
  if (log) log->ReplaceLastLine(Percent("Decrypting file %0.1f%% done.", 100.0));
  Log(log, "Checking file HASH.");
  if (m_pFileHash.size() != kDigestSize || std::memcmp(hash, m_pFileHash.data(), kDigestSize) != 0) {
    Log(log, "Error the decrypted Hash value is not the same as the hash value in signature.");
    return false;  // `out` goes without a trace
  }
  if (!targetPath.empty()) {
    std::string error;
    if (!out.Commit(&error, syncTarget)) {
      targetError(error);
      return false;
    }
  }
  return true;
}

bool CSignatureFile::ExportEmbeddedFile(const std::string& containerPath, const std::string& targetPath,
                                        ILogSink* log) const {
  CFileInStream in;
  uint32_t length = 0;
  if (!OpenEmbeddedFile(containerPath, in, length, log)) {
    Log(log, "Could not open embedded file.");
    return false;
  }
  CAtomicFileOutStream out;
  std::string error;
  bool ok = out.Open(targetPath, &error);
  if (ok) {
    ok = SaveEmbeddedFile(in, length, out, log) && out.Commit(&error);
  }
  if (!ok) {
    Log(log, "Error could not save to " + targetPath + ".\r\n");
    Log(log, "Try to save in a different path.");
    if (!error.empty()) Log(log, "Error during Embedding file.\r\n " + error.substr(0, 300));
    return false;
  }
  return true;
}
