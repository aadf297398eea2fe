// The check of one signed file in the verifier page: the container opened through the container
// session over the page's byte source, its validation, the document's copies checked, and the
// verdict that `quillora-cli verify` gives for the same inputs.
//
// The page runs this in a worker: the session reads the header and the body through its byte source
// (read synchronously where the browser lets the worker read files, else held by the worker after
// the page read them). Every copy of the document (embedded, encrypted or outside) is handed over
// piece by piece as the worker gets it, so that the browser reads the next piece while this one is
// hashed or decrypted. Everything that knows the records' API
// lives in this class; the exports in binding.cpp only move bytes and texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "progress/log_sink.h"
#include "records/byte_source.h"
#include "records/container_session.h"
#include "records/digest.h"
#include "records/verdict.h"
#include "records/verdict_summary.h"

class COutStream;

namespace web {

// Exit statuses of `quillora-cli verify`.
enum EExit : int {
  kExitOk = 0,
  kExitRefused = 1,
  kExitUnreadable = 2,
  kExitNotChecked = 3,
  kExitDemonstration = 5
};

// Which copy of the document is handed over: the embedded copy's stored bytes, hashed (kEmbedded) or
// decrypted (kEncrypted), or the outside copy.
enum class ECopy { kEmbedded, kOutside, kEncrypted };

// What the embedded copy asks for before it can be checked.
enum class EEmbedded {
  kNone,          // nothing embedded
  kPlain,         // hash its stored bytes
  kEncrypted,     // decrypt with the password, then hash
  kNeedPassword,  // encrypted, and no right password given yet
  kBroken,        // the header's sizes do not fit together: not valid whatever the bytes are
};

class CPageCheck {
 public:
  // The largest part of a signed file the page reads into memory: the header and the body
  // (descriptions, certificates, entries, comments). The embedded document is never held whole.
  static constexpr uint64_t kMaxHeld = 512ull << 20;

  // container: the signed file's bytes; name: its file name, for the texts.
  CPageCheck(std::shared_ptr<const IByteSource> container, std::string name);
  ~CPageCheck();

  // ---- the container ----
  // Reads the header and the body through the session. False when it is not a signed file that
  // can be read (the log says why; Problem() too when it holds more than kMaxHeld besides the
  // embedded document).
  bool Open();
  bool Loaded() const { return m_bLoaded; }
  const std::string& Problem() const { return m_sProblem; }

  // ---- validation ----
  // Validates every certificate and entry (the log collects the lines).
  void Validate();
  const CSignatureFile& File() const { return m_session.File(); }
  // The session of the file checked, for signing it.
  records::CContainerSession& Session() { return m_session; }
  const std::vector<bool>& EntryValid() const { return m_entryValid; }
  const std::string& LogText() const { return m_log.Text(); }

  // ---- the document ----
  // How the embedded copy is to be checked, and where its stored bytes are.
  EEmbedded Embedded(uint64_t& offset, uint64_t& length) const;
  // The password of an encrypted copy, as typed (UTF-8). False when it holds a character the files
  // cannot store (the CLI refuses such a password file as bad input); an empty or wrong password
  // leaves the copy unchecked.
  bool SetPassword(const std::string& utf8);
  // A copy of `expected` bytes handed over piece by piece, pieces in order. An encrypted embedded
  // copy is decrypted with the password's key; with a sink, the decrypted document goes there (kept
  // only when End returns true).
  void Begin(ECopy copy, uint64_t expected, COutStream* sink = nullptr);
  void Update(const uint8_t* data, size_t n);
  // Ends the copy begun; `complete` false when the page could not read all of it (`error` says why:
  // the check then ends as the CLI's does for an unreadable document; `refused` when the browser
  // would not let the page read it). Returns whether it matched.
  bool End(bool complete, const std::string& error, bool refused = false);
  // The browser did not let the page read the signed file (its words): nothing of it was checked.
  void Refused(const std::string& words) { m_sRefused = "the file: " + words; }
  // Whether the embedded copy was checked and matched (only then may it be saved).
  bool EmbeddedMatched() const { return m_embedded.matches == 1; }

  // ---- the verdict ----
  // The verdict on what was checked, as JudgeContainer gives it for the same inputs.
  validation::SContainerVerdict Verdict() const;
  // The exit status of `verify` (kExitUnreadable after a read error of a copy).
  int ExitStatus() const;
  // The summary of this verdict, checked now: its headline is the status line the document window
  // shows; an unreadable file or copy gives the error state.
  validation::SVerdictSummary Summary() const;
  // The exit status of `verify --printed CODE`: 2 not a printout code, 1 it does not belong to this
  // file, else the file's own. `belongs` says whether it names this file.
  int PrintedExitStatus(const std::string& code, bool& belongs) const;

 private:
  using SCopyCheck = validation::SCopyCheck;
  class CHeldSource;

  std::shared_ptr<CHeldSource> m_pSource;
  std::string m_sName;
  records::CContainerSession m_session;
  bool m_bLoaded = false;
  std::string m_sProblem;
  CMemoryLog m_log;
  std::vector<bool> m_entryValid;
  std::vector<std::string> m_entryReason;
  bool m_bSignaturesValid = false;

  SCopyCheck m_embedded, m_outside;
  bool m_bOutsideGiven = false;
  bool m_bPasswordRight = false;
  std::string m_sReadError;  // why a copy could not be read, or empty
  std::string m_sRefused;    // what the browser did not let the page read, with its words, or empty

  // The plain copy being hashed.
  ECopy m_eCopy = ECopy::kOutside;
  records::CDigest m_digest;
  std::unique_ptr<CEmbeddedDecryption> m_pDecryption;
  uint64_t m_nSeen = 0, m_nExpected = 0;
};

}  // namespace web
