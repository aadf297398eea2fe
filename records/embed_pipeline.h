// Embedding a document in one read: a reader thread fills a ring of pieces, a second thread hashes
// each piece (SHA-512 of the document's own bytes), a third encrypts it in place (Rijndael, 32-byte
// key and block, one CBC chain, the last piece zero-padded to the block) and the calling thread
// writes it out and reports progress. The ring bounds the memory (8 MiB, whatever the document's
// size); the hash is that of exactly the bytes that went into the output.
//
// Built with QUILLORA_NO_THREADS (where no threads can be started), the same stages run in turn on
// the calling thread, piece by piece, with the same results and lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/digest.h"

class COutStream;
class IByteSource;
class ILogSink;

namespace records {

struct SEmbedJob {
  const IByteSource* document = nullptr;  // read from offset 0; one reader thread reads it
  uint64_t length = 0;                    // bytes of the document to embed
  const uint8_t* keyMaterial = nullptr;   // 64 bytes: encrypt (key, then chain); none: plain copy
  // Polled on the calling thread between pieces; false stops the embedding (cancel).
  std::function<bool()> keepRunning;
  // The ring: pieces of this size (rounded up to the cipher block), this many of them.
  size_t pieceSize = size_t{512} << 10;
  size_t pieces = 16;
};

enum class EEmbedResult { kDone, kFailed, kCancelled };

// Appends the embedded data to out and puts the SHA-512 of the document's bytes into hash. On
// kFailed, error holds the words of the first thing that went wrong (a read error, a document
// shorter than length, a failed write); out then holds a part only and is to be abandoned.
// Progress lines go to log from the calling thread only (encrypted embedding, as
// CSignatureFile::SaveEmbeddedEncryptedFile writes them).
EEmbedResult EmbedDocument(const SEmbedJob& job, COutStream& out, uint8_t hash[kDigestSize], ILogSink* log,
                           std::string& error);

// The same embedding for a document handed over piece by piece, in order and in pieces of any
// size, where it cannot be read on demand: the same bytes written, the same hash and progress
// lines, in the memory of one piece.
class CEmbedStream {
 public:
  // length: the document's bytes to come; keyMaterial as SEmbedJob's (none: a plain copy).
  CEmbedStream(uint64_t length, const uint8_t* keyMaterial, ILogSink* log);
  ~CEmbedStream();
  CEmbedStream(const CEmbedStream&) = delete;
  CEmbedStream& operator=(const CEmbedStream&) = delete;

  // The next bytes: false, with error, when they go past length or the cipher fails. Throws
  // CStreamError as out does.
  bool Push(const uint8_t* data, size_t n, COutStream& out, std::string& error);
  // After the last bytes: the rest written and the SHA-512 of the document's bytes in hash; false,
  // with error, when fewer than length came.
  bool Finish(COutStream& out, uint8_t hash[kDigestSize], std::string& error);

 private:
  bool Piece(COutStream& out, std::string& error);

  struct SCipher;
  const uint64_t m_nLength;
  uint64_t m_nTaken = 0, m_nWritten = 0;
  std::vector<uint8_t> m_piece;
  size_t m_nFill = 0;
  CDigest m_digest;
  std::unique_ptr<SCipher> m_pCipher;  // none: a plain copy
};

}  // namespace records
