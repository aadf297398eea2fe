// The check of one signed file in the verifier page: the container read from the pieces of the file
// the page has read so far, its validation, the document's copies hashed piece by piece as the page
// reads them, and the verdict that `quillora-cli verify` gives for the same inputs.
//
// The page reads files only asynchronously, so nothing here reads by itself: the reader says which
// bytes it needs next (NextRead), and the hashing takes the pieces it is handed. Everything that
// knows the records' API lives in this class; the exports in binding.cpp only move bytes and texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/rijndael.h"
#include "progress/log_sink.h"
#include "records/digest.h"
#include "records/verdict.h"

class CSignatureFile;

namespace web {

// Exit statuses of `quillora-cli verify`.
enum EExit : int {
  kExitOk = 0,
  kExitRefused = 1,
  kExitUnreadable = 2,
  kExitNotChecked = 3,
  kExitDemonstration = 5
};

// What a piece of the signed file is read for.
enum class ECopy { kEmbedded, kOutside };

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
  // The largest part of a signed file the page holds in memory at once: the header and the body
  // (descriptions, certificates, entries, comments). The embedded document is never held whole.
  static constexpr uint64_t kMaxHeld = 512ull << 20;

  explicit CPageCheck(uint64_t fileSize);
  ~CPageCheck();

  // ---- reading the container ----
  // The bytes to read next from the file: false when none are needed any more (Loaded() says how
  // it went). `length` may exceed kMaxHeld: the page then gives up with TooLargeText().
  bool NextRead(uint64_t& offset, uint64_t& length);
  // Bytes of the file from offset on, as NextRead asked for them.
  void Supply(uint64_t offset, std::vector<uint8_t> bytes);
  bool Loaded() const { return m_bLoaded; }
  std::string TooLargeText(uint64_t length) const;

  // ---- validation ----
  // Validates every certificate and entry (the log collects the lines).
  void Validate();
  const CSignatureFile& File() const { return *m_pFile; }
  const std::vector<bool>& EntryValid() const { return m_entryValid; }
  bool SignaturesValid() const { return m_bSignaturesValid; }
  const std::string& LogText() const { return m_log.Text(); }

  // ---- the document ----
  // How the embedded copy is to be checked, and where its stored bytes are.
  EEmbedded Embedded(uint64_t& offset, uint64_t& length) const;
  // The password of an encrypted copy, as typed (UTF-8). False when it holds a character the files
  // cannot store (the CLI refuses such a password file as bad input); an empty or wrong password
  // leaves the copy unchecked.
  bool SetPassword(const std::string& utf8);
  // Hashing a copy of `expected` bytes piece by piece, pieces in order. For an encrypted embedded
  // copy the pieces are its stored bytes; Update then decrypts them, and with `keepPlain` leaves the
  // document's bytes decrypted by that call in Plain() for a save.
  void Begin(ECopy copy, uint64_t expected, bool keepPlain = false);
  void Update(const uint8_t* data, size_t n);
  const std::vector<uint8_t>& Plain() const { return m_plain; }
  // Ends the copy begun; `complete` false when the page could not read all of it (`error` says why:
  // the check then ends as the CLI's does for an unreadable document). Returns whether it matched.
  bool End(bool complete, const std::string& error);
  // No outside copy (it was taken away), or no check of the embedded copy yet.
  void ForgetOutside();
  void ForgetEmbedded();
  // Whether the embedded copy was checked and matched (only then may it be saved).
  bool EmbeddedMatched() const { return m_embedded.matches == 1; }

  // ---- the verdict ----
  // The verdict on what was checked, as JudgeContainer gives it for the same inputs.
  validation::SContainerVerdict Verdict() const;
  // The exit status of `verify` (kExitUnreadable after a read error of a copy).
  int ExitStatus() const;
  // The status line the document window shows for this verdict, checked now.
  std::string StatusLine() const;
  // Why a copy could not be read, or empty.
  const std::string& ReadError() const { return m_sReadError; }
  // The exit status of `verify --printed CODE`: 2 not a printout code, 1 it does not belong to this
  // file, else the file's own. `belongs` says whether it names this file.
  int PrintedExitStatus(const std::string& code, bool& belongs) const;

 private:
  using SCopyCheck = validation::SCopyCheck;
  class CWindowStream;

  void DecryptAndHash(const uint8_t* data, size_t n);
  void TakePlain(uint8_t* data, size_t n);

  uint64_t m_nFileSize;
  std::unique_ptr<CWindowStream> m_pStream;
  std::unique_ptr<CSignatureFile> m_pFile;
  bool m_bLoaded = false, m_bDone = false;
  CMemoryLog m_log;
  std::vector<bool> m_entryValid;
  bool m_bSignaturesValid = false;
  bool m_bValidated = false;

  SCopyCheck m_embedded, m_outside;
  bool m_bOutsideGiven = false;
  bool m_bPasswordRight = false;
  std::string m_sReadError;

  // The copy being hashed.
  ECopy m_eCopy = ECopy::kOutside;
  bool m_bDecrypt = false, m_bKeepPlain = false;
  records::CDigest m_digest;
  std::unique_ptr<CRijndael> m_pCipher;
  std::vector<uint8_t> m_carry;  // stored bytes short of a whole cipher block
  std::vector<uint8_t> m_plain;
  uint64_t m_nSeen = 0, m_nPlain = 0, m_nExpected = 0;
};

}  // namespace web
