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
#include <string>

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

}  // namespace records
