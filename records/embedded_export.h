// Taking the embedded document out of a signed file: plain or decrypted, and always checked
// against the signed file hash before the caller may keep what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CSignatureFile;
class COutStream;
class IByteSource;
class ILogSink;

enum class EExportResult {
  kDone,                // every byte written, and its SHA-512 is the file hash: commit the sink
  kNoEmbeddedDocument,  // the container holds no embedded document
  kWrongKey,            // encrypted, and no key material, or key material that is not the password's
  kMismatch,            // the document is not the one the file hash names (or there is no file hash)
  kReadFailed,          // the container's bytes could not be read (also when they end too early)
  kWriteFailed,         // the sink could not take them
  kCancelled,           // the log's keep-running flag was cleared
};

// Writes the embedded document of file, read from container (the bytes of the container file,
// as CSignatureFile::Source() holds them), into sink (none: only checks). Encrypted documents are
// decrypted with the container's key material (CSignatureFile::CheckEmbeddedPassword sets it),
// with the lines "Decrypting file N% done." and "Checking file HASH." in log; a plain one is
// copied without progress lines. Anything but kDone leaves a sink that holds a part or a document
// other than the signed one: the caller abandons it. error holds the system's words after
// kReadFailed and kWriteFailed. Polls log->KeepRunning() between pieces.
EExportResult ExportEmbedded(const CSignatureFile& file, const IByteSource& container, COutStream* sink,
                             ILogSink* log, std::string& error);

// The encrypted embedded document of file decrypted from its stored bytes as they are handed over,
// in order and in pieces of any size (where they cannot be read on demand), with ExportEmbedded's
// checks, lines and results: Finish after the last piece says what ExportEmbedded would have said.
class CEmbeddedDecryption {
 public:
  CEmbeddedDecryption(const CSignatureFile& file, COutStream* sink, ILogSink* log);
  ~CEmbeddedDecryption();
  CEmbeddedDecryption(const CEmbeddedDecryption&) = delete;
  CEmbeddedDecryption& operator=(const CEmbeddedDecryption&) = delete;

  // False once it has failed (Finish says why); the pieces after that are ignored.
  bool Push(const uint8_t* data, size_t n);
  EExportResult Finish(std::string& error);

 private:
  struct SState;
  std::unique_ptr<SState> m_p;
};
