// Writing a whole container into an output stream: the rules for what may be embedded, the header,
// the embedded data and the body. Where the bytes go (a temporary file renamed into place, memory)
// is the caller's business: see records/container_file.cpp for files.
#include <cstdint>
#include <new>

#include "progress/log_sink.h"
#include "records/digest.h"
#include "records/embed_pipeline.h"
#include "records/record_stream.h"
#include "records/signature_file.h"

using namespace records;

// What goes between the header and the body: a document embedded anew, the embedded data this
// container already holds, or nothing.
struct CSignatureFile::SWritePlan {
  bool embedNew = false;
  bool keepEmbedded = false;
  bool haveHash = false;
  bool encrypt = false;
  const IByteSource* document = nullptr;  // embedNew
  uint64_t documentLength = 0;
  const IByteSource* previous = nullptr;  // keepEmbedded: its data starts at previousOffset
  uint64_t previousOffset = 0;
  uint64_t embedded = 0;  // E, the length of what goes between header and body
};

bool CSignatureFile::CheckEntriesWritable(ILogSink* log) {
  // A damaged entry or certificate written again would come back in a writer's form, as some other
  // record: the fault would be gone, and with it the sign that the file was tampered with.
  for (const CRecordList* records : {&m_CertificateList, &m_SignatureList}) {
    for (size_t i = 0; i < records->size(); ++i) {
      if ((*records)[i]->m_sEntryFault.empty()) continue;
      Log(log, (*records)[i]->EntryFaultLine(i));
      Log(log,
          "Error the signed file holds a damaged signature entry, so it is not written again; nothing was "
          "saved.");
      m_eLastSaveError = ESaveError::kDamagedEntry;
      return false;
    }
  }
  return true;
}

void CSignatureFile::RememberSignedState() {
  m_signedState.signedEntries = 0;
  for (const auto& s : m_SignatureList) m_signedState.signedEntries += s->HasFileSignatures() ? 1 : 0;
  m_signedState.infoMissing = !m_bFileInfoRead;
  m_signedState.infoHash = m_pFileInfoHash;
  m_signedState.fileHash = m_pFileHash;
}

bool CSignatureFile::KeepsSignatures(const std::vector<uint8_t>* body, ILogSink* log) {
  const SSignedState& was = m_signedState;
  if (was.signedEntries == 0) return true;  // nothing signed yet: the description may still change
  const char* fault = nullptr;
  size_t signedNow = 0;
  if (was.infoMissing) {
    fault = "it holds no description, while its signatures cover one";
  } else if (body == nullptr) {
    for (const auto& s : m_SignatureList) signedNow += s->HasFileSignatures() ? 1 : 0;
    std::vector<uint8_t> info = BuildFileInfo(nullptr);
    if (info.empty() || Digest(info.data(), info.size()) != was.infoHash)
      fault = "its description is not the one its signatures cover";
    else if (m_pFileHash != was.fileHash)
      fault = "its file hash is not the one its signatures cover";
  } else {
    CSignatureFile probe;
    CMemoryInStream in(*body);
    if (!probe.SerializeBody(in, nullptr) || !probe.m_bFileInfoRead) {
      fault = "it would not read back";
    } else {
      for (const auto& s : probe.m_SignatureList) signedNow += s->HasFileSignatures() ? 1 : 0;
      if (probe.m_pFileInfoHash != was.infoHash)
        fault = "its description as written is not the one its signatures cover";
      else if (probe.m_pFileHash != was.fileHash)
        fault = "its file hash as written is not the one its signatures cover";
    }
  }
  if (fault == nullptr && signedNow < was.signedEntries) fault = "a signature it holds would be lost";
  if (fault == nullptr) return true;
  Log(log, std::string("Error the signed file is not written, since ") + fault + "; nothing was saved.");
  m_eLastSaveError = ESaveError::kBreaksSignatures;
  return false;
}

void CSignatureFile::LogNotSignedDocument(ILogSink* log) const {
  Log(log, "Error the document '" + m_sFilePath +
               "' is not the signed document: its SHA-512 differs from the file hash of the signed file. "
               "It was not embedded and nothing was saved.");
}

bool CSignatureFile::PlanNewDocument(const SWriteSources& sources, const SSaveOptions& options, ILogSink* log,
                                     SWritePlan& plan) {
  // The description's path is not covered by any signature: a received file can name any file
  // here. Only the person's own choice, or a document whose hash is the signed one, is embedded.
  // A path with nothing there to embed (no file, a device, a FIFO) blocks no edit: the container
  // is written as it is, and the document stays where it is. Not so when this container held an
  // embedded copy that was forgotten to be embedded anew: that copy would be lost.
  if (!options.documentChosen && !m_bEmbeddedForgotten && sources.documentThere && !sources.documentThere()) {
    Log(log, "The document '" + m_sFilePath +
                 "' named by the signed file is not there as a file, so it is not embedded; it stays where "
                 "it is.");
    plan.embedNew = false;
    return true;
  }
  if (!plan.haveHash && !options.documentChosen) {
    Log(log, "Error the signed file holds no file hash, so the document '" + m_sFilePath +
                 "' cannot be shown to be the one meant; it was not embedded and nothing was saved.");
    m_eLastSaveError = ESaveError::kDocumentMismatch;
    return false;
  }
  plan.document = sources.openDocument ? sources.openDocument(log) : nullptr;
  if (!plan.document) return false;
  plan.documentLength = plan.document->Size();
  plan.encrypt = plan.documentLength != 0 && m_bEncrypt;
  if (plan.encrypt && m_pEmbeddedKey.size() != kKeyMaterialSize) {
    // Without key material the document would be stored in the clear under the encrypted flag.
    Log(log, "Error no valid password");
    Log(log, "Error Could not save Encrypted embedded file.");
    return false;
  }
  plan.embedded = plan.encrypt ? (plan.documentLength + 31) / 32 * 32 : plan.documentLength;
  if (options.documentChosen) return true;
  // A document that only the container's description names is read through once before any of
  // its bytes goes anywhere: not even a temporary file holds a document that is not the signed one.
  // The copying pass hashes again and gives up when the document changed in between.
  std::vector<uint8_t> hash(kDigestSize);
  std::string failure;
  const EHashResult result =
      HashSource(*plan.document, 0, plan.documentLength, hash.data(), failure, nullptr, options.keepRunning);
  if (result != EHashResult::kDone) {
    Log(log, result == EHashResult::kCancelled
                 ? std::string("Error the save was cancelled; nothing was saved.")
                 : "Error during Embedding file.\r\n " + failure.substr(0, 300));
    Log(log, plan.encrypt ? "Error Could not save Encrypted embedded file."
                          : "Error Could not save embedded file");
    return false;
  }
  if (hash != m_pFileHash) {
    LogNotSignedDocument(log);
    m_eLastSaveError = ESaveError::kDocumentMismatch;
    return false;
  }
  return true;
}

bool CSignatureFile::PlanWrite(const SWriteSources& sources, const SSaveOptions& options, ILogSink* log,
                               SWritePlan& plan) {
  plan.embedNew = EmbedsAnew();
  plan.keepEmbedded = !plan.embedNew && HasEmbeddedFile();
  plan.haveHash = m_pFileHash.size() == kDigestSize;
  if (plan.embedNew && !PlanNewDocument(sources, options, log, plan)) return false;
  if (plan.keepEmbedded) {
    // The bytes the container holds, from where they were read, as they are.
    plan.previous = sources.previous ? sources.previous : m_pSource.get();
    plan.previousOffset = m_dwHeaderSize;
    plan.embedded = m_dwEmbeddedSize;
    if (!plan.previous || plan.previous->Size() < plan.previousOffset + plan.embedded) {
      Log(log, "Error unexpected end of file.");
      Log(log, "Error Could not save embedded file");
      return false;
    }
  }
  if (plan.embedded + kHeaderSize > UINT32_MAX) {
    Log(log, "Error file '" + m_sFilePath + "' is too large to embed.\r\n");
    return false;
  }
  return true;
}

bool CSignatureFile::EmbedNewDocument(COutStream& out, const SWritePlan& plan, const SSaveOptions& options,
                                      ILogSink* log) {
  // One read of the document gives the bytes written and their hash (see embed_pipeline.h).
  const uint8_t none = 0;
  std::vector<uint8_t> hash = Digest(&none, 0);
  if (plan.documentLength != 0) {
    SEmbedJob job;
    job.document = plan.document;
    job.length = plan.documentLength;
    job.keyMaterial = plan.encrypt ? m_pEmbeddedKey.data() : nullptr;
    job.keepRunning = options.keepRunning;
    std::string failure;
    const EEmbedResult result = EmbedDocument(job, out, hash.data(), log, failure);
    if (result != EEmbedResult::kDone) {
      Log(log, result == EEmbedResult::kCancelled
                   ? std::string("Error the save was cancelled; nothing was saved.")
                   : "Error during Embedding file.\r\n " + failure.substr(0, 300));
      Log(log, plan.encrypt ? "Error Could not save Encrypted embedded file."
                            : "Error Could not save embedded file");
      return false;
    }
  }
  // Bytes read while another program was changing the file are no document anybody chose.
  if (!plan.document->Unchanged()) {
    Log(log, "Error the document '" + m_sFilePath +
                 "' was changed while it was being embedded. It was not embedded and nothing was saved.");
    return false;
  }
  if (!plan.haveHash) {
    SetFileHash(hash.data(), hash.size());  // the person's own document, as embedded
  } else if (hash != m_pFileHash) {
    if (options.documentChosen) {
      LogNotSignedDocument(log);
    } else {
      // It matched when it was checked a moment ago.
      Log(log, "Error the document '" + m_sFilePath +
                   "' was changed while it was being embedded. It was not embedded and nothing was saved.");
    }
    m_eLastSaveError = ESaveError::kDocumentMismatch;
    return false;
  }
  return true;
}

bool CSignatureFile::WriteParts(COutStream& out, const SWritePlan& plan, const SSaveOptions& options,
                                ILogSink* log) {
  try {
    out.WriteByte(m_nFormatVersion);
    out.WriteByte(kHeaderMarker);
    out.WriteDword(m_dwEmbeddedSize);
    out.WriteDword(m_dwBodyOffset);
    out.WriteDword(m_dwHeaderSize);
    if (plan.embedNew) {
      if (!EmbedNewDocument(out, plan, options, log)) return false;
    } else if (plan.keepEmbedded) {
      out.CopyFrom(*plan.previous, plan.previousOffset, plan.embedded);
    }
    if (options.beforeBody && !options.beforeBody()) {
      m_eLastSaveError = ESaveError::kRefused;
      return false;
    }
    // The body goes out only once it reads back with the signatures it had.
    CMemoryOutStream body;
    if (!WriteBody(body, log) || !KeepsSignatures(&body.Data(), log)) return false;
    out.Write(body.Data().data(), body.Data().size());
    return true;
  } catch (const CStreamError& e) {
    Log(log, "Error during Embedding file.\r\n " + std::string(e.what()).substr(0, 300));
    if (plan.keepEmbedded) Log(log, "Error Could not save embedded file");
  } catch (const std::bad_alloc&) {
    Log(log, "Error out of memory while writing the Signature file.");
  }
  return false;
}

bool CSignatureFile::Write(COutStream& out, const SWriteSources& sources, ILogSink* log,
                           const SSaveOptions& options) {
  m_eLastSaveError = ESaveError::kFile;
  if (!CheckEntriesWritable(log) || !KeepsSignatures(nullptr, log)) return false;
  SWritePlan plan;
  if (!PlanWrite(sources, options, log, plan)) return false;
  if (sources.beginOutput && !sources.beginOutput()) return false;

  // The header fields change only when the write succeeds.
  const uint32_t oldEmbedded = m_dwEmbeddedSize, oldBody = m_dwBodyOffset, oldHeader = m_dwHeaderSize,
                 oldOriginal = m_dwOriginalEmbeddedFileSize;
  const std::vector<uint8_t> oldHash = m_pFileHash;
  m_dwEmbeddedSize = static_cast<uint32_t>(plan.embedded);
  m_dwHeaderSize = plan.embedded ? kHeaderSize : 0;
  m_dwBodyOffset = plan.embedded ? kHeaderSize + static_cast<uint32_t>(plan.embedded) : 0;
  if (plan.encrypt) m_dwOriginalEmbeddedFileSize = static_cast<uint32_t>(plan.documentLength);

  if (!WriteParts(out, plan, options, log) || (sources.endOutput && !sources.endOutput())) {
    if (!plan.haveHash) m_pFileHash = oldHash;
    m_dwEmbeddedSize = oldEmbedded;
    m_dwBodyOffset = oldBody;
    m_dwHeaderSize = oldHeader;
    m_dwOriginalEmbeddedFileSize = oldOriginal;
    return false;
  }
  m_bFileInfoRead = true;  // the file as written holds its description
  RememberSignedState();
  m_eLastSaveError = ESaveError::kNone;
  return true;
}
