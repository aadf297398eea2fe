// Signing in the page: a new signed file of a chosen document, made through the container session
// as the document window and `quillora-cli sign` make it. The page's worker reads the private
// signature through a byte source, hands the document over piece by piece (it is never read on
// demand, so that the page can sign where only its main thread may read files) and takes the
// signed file piece by piece from an output stream; the person's answers (questions, date check)
// come from the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "progress/log_sink.h"
#include "records/byte_source.h"
#include "records/container_session.h"
#include "records/signature_data.h"
#include "records/stepped_write.h"

class COutStream;

namespace web {

// The description fields, in the order the page sets them.
enum EField : int { kTitle = 0, kProjectID, kOther, kCreated, kVersion, kStatus, kFieldCount };

class CPageSign {
 public:
  // A new signed file.
  CPageSign();
  // One more signature on a received signed file open in `received`, whose document is known to
  // match (1), not to match (0) or is not checked (-1). Everything else of it stays as it is.
  CPageSign(records::CContainerSession& received, int documentMatches);
  ~CPageSign();

  // The private signature (*.SIG) read from its bytes; false with Error() when it is not one.
  bool LoadSigner(const IByteSource& sig);
  const CSignatureData* Signer() const { return m_pSigner.get(); }
  // The document (its bytes and its file name, UTF-8); its name is the stored path, since the
  // browser gives none. False with Error() when the name cannot be stored.
  bool SetDocument(std::shared_ptr<const IByteSource> document, const std::string& utf8Name);
  // The description a new signed file of this document starts with (UTF-8).
  std::vector<std::string> Defaults() const;
  // One description field as typed (UTF-8). False with Error() when the files cannot store it.
  bool SetField(int field, const std::string& utf8);
  // Embedding and its encryption (an empty password encrypts nothing: refused when asked for).
  bool SetEmbedding(bool embed, bool encrypt, const std::string& utf8Password);
  // The questions to confirm before signing (Windows-1252 texts of the program).
  std::vector<std::string> Questions();
  // Unlocks the private key: 0, kExitRefused for a wrong password, kExitUsage for one the files
  // cannot store.
  int Unlock(const std::string& utf8Password);
  // The date and time zone confirmed in the page: seconds since 1970, the zone's name and its
  // difference to GMT in minutes.
  void SetDate(double when, const std::string& zone, int gmtDifference);
  // Signs a received file and writes it into out; the private key is wiped whatever happens.
  // Returns the exit status `quillora-cli sign` gives for the same inputs.
  int Sign(bool approved, COutStream& out);
  // A new signed file in steps: BeginSign starts writing it into out, each PushDocument hands over
  // the document's next bytes, EndSign signs and writes the rest (`complete` false when the page
  // could not read all of the document: `error` says why). EndSign returns the exit status
  // `quillora-cli sign` gives for the same inputs; the private key is wiped whatever happens.
  int BeginSign(bool approved, COutStream& out);
  void PushDocument(const uint8_t* data, size_t n);
  int EndSign(bool complete, const std::string& error);

  // A comment (UTF-8, lines ending in LF or CR LF) added to the received file under the private
  // signature's name, dated today, and the file written into out: the exit status of
  // `quillora-cli comment`.
  int Comment(const std::string& utf8, COutStream& out);

  // Where the signed file just written holds bytes copied as they are: a new file's document (not
  // encrypted), or a received file's embedded data (which a save keeps). False when there are none.
  bool EmbeddedAsIs(uint64_t& offset, uint64_t& length) const;

  const std::string& Error() const { return m_sError; }
  const std::string& LogText() const { return m_log.Text(); }
  std::string SuggestedName() const { return m_session.SuggestedSaveName(); }

 private:
  bool SignNow(bool approved);
  int EndDetached();

  int SignReceived(bool approved, COutStream& out);

  records::CContainerSession m_own;
  records::CContainerSession& m_session;
  const bool m_bReceived;
  const int m_nDocumentMatches;
  std::unique_ptr<CSignatureData> m_pSigner;
  std::shared_ptr<const IByteSource> m_pDocument;
  std::string m_sDocumentName;
  records::SDescription m_description;
  std::string m_sEncryptPassword;
  CMemoryLog m_log;
  std::string m_sError;

  // A new signed file being written in steps.
  bool m_bApproved = false, m_bSignedOk = true;
  COutStream* m_pOut = nullptr;
  std::unique_ptr<CSteppedWrite> m_pWrite;  // embedding; none: the document is only hashed
  records::CDigest m_digest;
  uint64_t m_nPushed = 0;
};

}  // namespace web
