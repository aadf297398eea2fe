// Byte streams under the record and container readers and writers: little-endian primitives over a
// memory block or a file. A read past the end of the data or a file error throws CStreamError; the
// record code catches it and reports in its own words, so nothing above ever sees the exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

class IByteSource;

class CStreamError : public std::runtime_error {
 public:
  enum Kind { kEndOfData, kFileError };
  CStreamError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
  Kind GetKind() const { return m_kind; }

 private:
  Kind m_kind;
};

// Reading side. Every reader knows how many bytes remain, so no length taken from the data can make
// it allocate more than the data holds.
class CInStream {
 public:
  virtual ~CInStream() = default;
  // Reads exactly n bytes or throws (kEndOfData when fewer remain).
  virtual void Read(void* out, size_t n) = 0;
  virtual uint64_t Remaining() const = 0;
  virtual uint64_t Tell() const = 0;
  // Moves to an absolute offset; beyond the end throws kEndOfData.
  virtual void Seek(uint64_t offset) = 0;

  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDword();
  // n bytes into a new buffer; n is checked against Remaining() before anything is allocated.
  std::vector<uint8_t> ReadBytes(uint64_t n);
  void Skip(uint64_t n);
};

class CMemoryInStream : public CInStream {
 public:
  CMemoryInStream(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
  explicit CMemoryInStream(const std::vector<uint8_t>& data) : CMemoryInStream(data.data(), data.size()) {}
  void Read(void* out, size_t n) override;
  uint64_t Remaining() const override { return m_nSize - m_nPos; }
  uint64_t Tell() const override { return m_nPos; }
  void Seek(uint64_t offset) override;

 private:
  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nPos = 0;
};

// A file opened for reading, buffered. Open() reports failure with the system's error text.
class CFileInStream : public CInStream {
 public:
  CFileInStream() = default;
  ~CFileInStream() override;
  CFileInStream(const CFileInStream&) = delete;
  CFileInStream& operator=(const CFileInStream&) = delete;

  bool Open(const std::string& path, std::string* error = nullptr);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  uint64_t Size() const { return m_nSize; }
  // Gives up the open descriptor to the caller (-1 when closed); the stream is closed after.
  int TakeDescriptor();

  void Read(void* out, size_t n) override;
  uint64_t Remaining() const override { return m_nSize - Tell(); }
  uint64_t Tell() const override { return m_nBufStart + m_nBufPos; }
  void Seek(uint64_t offset) override;

 private:
  void Fill();

  int m_fd = -1;
  uint64_t m_nSize = 0;
  std::vector<uint8_t> m_buf;
  uint64_t m_nBufStart = 0;  // file offset of m_buf[0]
  size_t m_nBufPos = 0;
  size_t m_nBufLen = 0;
};

// A byte source read as a stream, buffered (records/byte_source.h). A read error of the source
// throws kFileError with its words, a read past its end kEndOfData.
class CSourceInStream : public CInStream {
 public:
  explicit CSourceInStream(const IByteSource& source);
  void Read(void* out, size_t n) override;
  uint64_t Remaining() const override { return m_nSize - m_nPos; }
  uint64_t Tell() const override { return m_nPos; }
  void Seek(uint64_t offset) override;

 private:
  const IByteSource& m_source;
  uint64_t m_nSize;
  uint64_t m_nPos = 0;
  std::vector<uint8_t> m_buf;
  uint64_t m_nBufStart = 0;  // source offset of m_buf[0]
  size_t m_nBufLen = 0;
};

// Writing side.
class COutStream {
 public:
  virtual ~COutStream() = default;
  virtual void Write(const void* data, size_t n) = 0;
  virtual uint64_t Tell() const = 0;
  // Appends n bytes of source from offset on. Throws CStreamError like Write(), and kFileError
  // with the source's words when it cannot be read. A file output copies from a file source with
  // the kernel's copy offload.
  virtual void CopyFrom(const IByteSource& source, uint64_t offset, uint64_t n);
  // A hint for outputs that go to a disk: start writing out what was written so far (large
  // outputs written piece by piece). Nothing for others.
  virtual void StartWriteback() {}

  void WriteByte(uint8_t b) { Write(&b, 1); }
  void WriteWord(uint16_t w);
  void WriteDword(uint32_t d);
};

class CMemoryOutStream : public COutStream {
 public:
  void Write(const void* data, size_t n) override;
  uint64_t Tell() const override { return m_data.size(); }
  const std::vector<uint8_t>& Data() const { return m_data; }
  std::vector<uint8_t>& Data() { return m_data; }

 private:
  std::vector<uint8_t> m_data;
};

// Who may read a file written by CAtomicFileOutStream. kShared: a new file gets 0644 less the umask,
// a replaced one keeps its bits. kOwnerOnly (keys, password hashes, decrypted documents): a new file
// gets 0600 whatever the umask, and a replaced one loses every bit beyond its owner's.
// kOwnerProgram (a program that carries a private key): 0700, new or replaced, whatever the umask.
enum class EFileAccess { kShared, kOwnerOnly, kOwnerProgram };

// Symbolic links planted by others. In a folder that everyone may write and that has the sticky bit
// (/tmp and the like), anyone can place a link under a name another user is about to write; a writer
// that followed it would replace a file of that user's. Such a link is followed only where the
// kernel's own rule for these folders would follow it: when it belongs to the writer or to the
// folder's owner. Elsewhere links are followed as usual. Every hop of a chain of links is judged.
// True when target may be written; false, with a sentence naming the link in *refusal, when not.
bool OutputLinkAllowed(const std::string& target, std::string* refusal = nullptr);

// What a writer may replace at target (its links followed as OutputLinkAllowed() follows them, and
// refused where it refuses them): nothing, or a regular file that this process may write. A device,
// a FIFO or a folder at that name is never replaced by a file, and a read-only file is refused as
// the shell refuses it (write permission as the kernel judges it, so root may). `inputs` are files
// the caller reads in the same step: the target may not be one of them under any name (the same
// file on the same device), or the write would replace what it is made from. True when target may
// be written; false, with a sentence naming it in *refusal, when not.
bool OutputTargetAllowed(const std::string& target, const std::vector<std::string>& inputs = {},
                         std::string* refusal = nullptr);

// A file written as a whole and all at once: the bytes go to a temporary file in the target's
// folder, ".NAME.quillora-tmp-XXXXXX" (NAME the target's name), and Commit() flushes, syncs and
// renames it over the target. Without Commit() (failure, exception, early return) the temporary file
// is removed and the target stays as it was.
//
// The temporary is created 0600 and takes the file's final mode only just before the rename, so a
// half-written file is never readable by others. A target that is a symbolic link is written
// through (the link keeps pointing where it did) unless OutputLinkAllowed() refuses the link.
//
// The stream holds an flock() on its temporary file for the temporary's whole life, so a save killed
// half way leaves a temporary whose lock is free: Open() removes such stale temporaries of the same
// target (and only those whose lock it can take, never a live save's).
class CAtomicFileOutStream : public COutStream {
 public:
  CAtomicFileOutStream() = default;
  ~CAtomicFileOutStream() override;
  CAtomicFileOutStream(const CAtomicFileOutStream&) = delete;
  CAtomicFileOutStream& operator=(const CAtomicFileOutStream&) = delete;

  // Creates the temporary file; false with the system's error text when that is not possible, or
  // with OutputLinkAllowed()'s refusal (then LinkRefused() is true), or with OutputTargetAllowed()'s
  // (then TargetRefused() is true). access: see EFileAccess.
  bool Open(const std::string& target, std::string* error = nullptr,
            EFileAccess access = EFileAccess::kShared);
  // After a failed Open(): the target is a link that OutputLinkAllowed() refuses.
  bool LinkRefused() const { return m_bLinkRefused; }
  // After a failed Open(): what is at the target is not a file this process may replace.
  bool TargetRefused() const { return m_bTargetRefused; }
  void Write(const void* data, size_t n) override;
  uint64_t Tell() const override { return m_nWritten + m_nBufLen; }
  // Flushes, syncs and renames over the target; false with the system's error text. sync false:
  // no sync (a throw-away copy that need not survive a crash, only appear whole).
  bool Commit(std::string* error = nullptr, bool sync = true);
  void Abandon();
  bool IsOpen() const { return m_fd >= 0; }
  // The descriptor of the temporary file, for bulk copies; call Flush() first.
  int Descriptor() const { return m_fd; }
  void Flush();
  void NoteWritten(uint64_t n) { m_nWritten += n; }
  // Starts the disk write of what has reached the file so far, without waiting for it, so that
  // Commit's sync has only the rest to wait for (large files written piece by piece).
  void StartWriteback() override;
  // A file source (records/container_file.h) is copied with CopyFrom(int, ...).
  void CopyFrom(const IByteSource& source, uint64_t offset, uint64_t n) override;
  // Copies n bytes of the file open at inFd, from offset on, to the end of the output: with the
  // kernel's copy offload (copy_file_range) where the file systems allow it, else read and write.
  // Throws CStreamError like Write().
  void CopyFrom(int inFd, uint64_t offset, uint64_t n);
  // After a successful Commit(): a descriptor open for reading on the file now at the target, which
  // the caller owns (-1 when none). The stream gives it up.
  int TakeCommittedDescriptor();
  // The temporary file's path while open (for tests and messages).
  const std::string& TemporaryPath() const { return m_sTemp; }

  // The name prefix of the temporaries of a target's name: ".NAME.quillora-tmp-".
  static std::string TemporaryPrefix(const std::string& targetName);
  // Removes the stale temporaries of target (see above); returns how many were removed.
  static int RemoveStaleTemporaries(const std::string& target);

 private:
  int m_fd = -1;
  int m_nCommittedFd = -1;
  std::string m_sTarget;
  std::string m_sTemp;
  std::vector<uint8_t> m_buf;
  size_t m_nBufLen = 0;
  uint64_t m_nWritten = 0;
  uint64_t m_nWritebackStarted = 0;
  unsigned m_nFinalMode = 0600;
  bool m_bLinkRefused = false;
  bool m_bTargetRefused = false;
};

// The system's description of errno value e.
std::string SystemErrorText(int e);
