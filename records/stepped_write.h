// Writing a container whose new document is handed over piece by piece, where it cannot be read on
// demand (a page that gets a file's bytes as the browser hands them out): the same bytes, checks,
// lines and failures as CSignatureFile::Write, in steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "records/signature_file.h"

class CSteppedWrite {
 public:
  // A write of file into out. options.documentChosen must be set: only a document the person chose
  // here is embedded this way.
  CSteppedWrite(CSignatureFile& file, COutStream& out, ILogSink* log, SSaveOptions options);
  // A write that did not end leaves the container's fields as they were.
  ~CSteppedWrite();
  CSteppedWrite(const CSteppedWrite&) = delete;
  CSteppedWrite& operator=(const CSteppedWrite&) = delete;

  // Checks and plans the write as Write does and writes the header. The file must embed a document
  // anew (CSignatureFile::EmbedsAnew); sources.openDocument gives it, and only its Size() is taken
  // (beginOutput and endOutput are not called: the caller owns out).
  bool Begin(const SWriteSources& sources);
  // The document's next bytes, in order.
  bool Push(const uint8_t* data, size_t n);
  // After the last bytes: the document checked (it must be all there) and the rest written. False at
  // any step ends the write; out then holds a part only, and CSignatureFile::LastSaveError says why.
  bool End();

 private:
  bool Fail(const std::string& failure);

  struct SState;
  CSignatureFile& m_file;
  COutStream& m_out;
  ILogSink* m_log;
  SSaveOptions m_options;
  std::unique_ptr<SState> m_p;
};
