// The verdict on a signed file as a whole: its signatures validated (ValidateContainer) and its
// document compared with the signed file hash. `quillora-cli verify` and the printed report both
// take their verdict from here, so that they can never say different things about one file.
//
// What a signed file proves: each listed signature and the document's hash. No signature covers the
// list of entries itself, so it does not prove that no signature was removed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSignatureFile;
class ILogSink;

namespace validation {

// The overall verdict, in the order in which one outranks the next: a file that is not valid is
// not valid whatever else holds; a demonstration signature outranks an unchecked document.
enum class EVerdict {
  kNotValid,       // a signature or certificate is not valid, or a copy of the document does not match
  kDemonstration,  // every signature valid, but a signed entry is a demonstration signature
  kNotChecked,     // every signature valid, but the document could not be checked
  kValid,          // every signature valid, and the document checked and matching
};

// Where the document can be found besides the copy embedded in the signed file.
struct SDocumentSources {
  std::string containerPath;  // the signed file itself: its embedded copy is read from here
  std::string documentPath;   // a copy of the document given to compare; empty: none
  // Asked for the password of an encrypted embedded copy, only when that copy has to be decrypted;
  // not set: no password is given. It returns false when the password cannot be had (it has said
  // why); the judgement then stops as for an unreadable document, with an empty error.
  std::function<bool(std::string& password)> password;
};

struct SContainerVerdict {
  EVerdict verdict = EVerdict::kNotValid;
  bool signaturesValid = false;
  std::vector<bool> entryValid;          // per signature entry, in list order (ValidateContainer)
  std::vector<std::string> entryReason;  // per signature entry: why it is not valid (empty: it is)
  int signedEntries = 0;                 // entries with both document signatures
  int demonstrationEntries = 0;          // signed entries of the demonstration certificate (id 0)
  int documentMatches = -1;              // 1 checked and matching, 0 a copy does not match, -1 not checked
  std::string documentNote;              // why the document was not checked, or why it does not match
  std::string fileNote;                  // why the file as a whole proves nothing when no check says so
  std::vector<std::string> warnings;     // what is wrong with the file but changes no verdict
};

// The verdict from its parts: not valid, then demonstration, then not checked, then valid. A file
// that no one has signed proves nothing, whatever else holds: it is not valid (kNoOneSigned says why),
// also when it only waits for signers.
EVerdict DecideVerdict(bool signaturesValid, int signedEntries, int demonstrationEntries,
                       int documentMatches);
inline constexpr const char* kNoOneSigned = "No one has signed this file: it proves nothing.";

// The exit status `quillora-cli verify` gives for a verdict (the page shows the same): 0 valid,
// 1 not valid, 3 the document not checked, 5 a demonstration signature.
int ExitStatusOf(EVerdict verdict);

// What was found about one copy of the document.
struct SCopyCheck {
  int matches = -1;    // 1 checked and matching, 0 not matching, -1 not checked
  std::string reason;  // why not checked, or why it does not match
};
// A copy given beside the signed file, checked by its SHA-512: it matches when that is the file hash.
SCopyCheck GivenCopyCheck(const CSignatureFile& file, const uint8_t digest[64]);
// The encrypted embedded copy once decrypted: `matched` when every byte could be read and decrypted
// and the hash of the result is the file hash.
SCopyCheck DecryptedCopyCheck(bool matched);

// What the copies say together (documentMatches, with the note why): checked means every copy
// there is checked, and a copy that does not match makes the file not valid. An embedded copy that
// cannot be read without its password stays unchecked beside a matching given document, since its
// encryption flag is unsigned. given is the outside copy (not checked: none given), embedded the
// embedded one; noDocumentNote is the reason when there is neither.
int CombineCopies(const CSignatureFile& file, const SCopyCheck& given, bool givenPresent, SCopyCheck embedded,
                  const std::string& noDocumentNote, std::string& note);

// The verdict from a validation's outcome (ValidateContainer) and what is known of the document
// (documentMatches as in SContainerVerdict): for a front end that checks the document its own way.
SContainerVerdict VerdictOf(const CSignatureFile& file, bool signaturesValid, int documentMatches);

// The check of the embedded copy, step by step, for a front end that hashes on a thread of its own
// (the document window); JudgeContainer takes the same steps. The header's sizes and the flags are
// covered by no signature: they decide how the copy is checked, never whether.
//
// Where the stored bytes of the embedded copy are (length 0: nothing is embedded). False when the
// header gives sizes that do not fit together: the copy is then not valid whatever its bytes are
// (`reason` says why), and no other file takes its place.
bool EmbeddedBytes(const CSignatureFile& file, uint64_t& offset, uint64_t& length, std::string& reason);
// What the SHA-512 of those stored bytes says (documentMatches as in SContainerVerdict): -1 the file
// says that they are encrypted, so that only the decrypted copy can tell (an encrypted copy is
// checked when it is decrypted, with its password, and its stored bytes need no hashing); otherwise
// 1 they are the document, 0 they are not (`reason` says so). A flag set on a plain copy can
// therefore leave it unchecked, or make it not valid once a password is given, never valid.
int StoredBytesCheck(const CSignatureFile& file, const uint8_t digest[64], std::string& reason);

// Warnings about a signed file as it was read: bytes after its end.
std::vector<std::string> FileWarnings(const CSignatureFile& file);

// Validates the file (validation log to `log`) and checks its document: the one given, and the
// embedded copy whatever the unsigned flags claim (the flags and header sizes only decide how it is
// checked, never whether). Checked means every copy there is checked; a copy that does not match
// makes the file not valid. False when a document cannot be read at all (`error` says why; the
// verdict is then not complete).
bool JudgeContainer(CSignatureFile& file, const SDocumentSources& sources, ILogSink* log,
                    SContainerVerdict& out, std::string& error);

}  // namespace validation
