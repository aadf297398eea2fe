// Small questions and steps on local files that the front ends ask of the system: whether a file is
// there and opens for reading, a new file made only when nothing is at its name, a file removed.
#pragma once

#include <cstdint>
#include <string>

#include "records/byte_stream.h"

namespace records {

bool FileExists(const std::string& path);
// 0 when the file opens for reading, otherwise the system's error number.
int ReadableError(const std::string& path);
// The system's words for an error number.
std::string ErrorText(int error);
bool IsNotFound(int error);
bool RemoveFile(const std::string& path);

// A file made new at its name, readable by its owner only: nothing that is there already (a file,
// or a link another user placed) is written through. Writes throw CStreamError.
class CNewFileOutStream : public COutStream {
 public:
  CNewFileOutStream() = default;
  ~CNewFileOutStream() override;
  CNewFileOutStream(const CNewFileOutStream&) = delete;
  CNewFileOutStream& operator=(const CNewFileOutStream&) = delete;

  // 0 when made; otherwise the system's error number (AlreadyThere() tells the one for a name taken).
  int Create(const std::string& path);
  static bool AlreadyThere(int error);
  bool IsOpen() const { return m_nFd >= 0; }
  void Write(const void* data, size_t n) override;
  uint64_t Tell() const override { return m_nWritten; }
  // False when the system reports an error on closing.
  bool Close();

 private:
  int m_nFd = -1;
  uint64_t m_nWritten = 0;
};

}  // namespace records
