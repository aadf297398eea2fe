// One summary of a checked signed file, made from its verdict (records/verdict.h): the state with
// its exit status, the headline in the document window's status-line words, the counts of the
// entries' verdicts, and every entry as a person is shown it. The window's status line and strip,
// the printed report, the verifier page, `quillora-cli verify` and `sign` all render this summary;
// none of them words a verdict or decides an entry's state on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/verdict.h"

class CSignatureData;
class CSignatureFile;

namespace validation {

// The state of the file as a whole, one for each exit status of `verify`.
enum class ESummaryState {
  kValid,          // 0
  kNotValid,       // 1
  kError,          // 2: the file or a copy of its document could not be read
  kNotChecked,     // 3
  kDemonstration,  // 5
};

enum class EEntryVerdict { kApproved, kNotApproved, kWaiting };

// One entry as it is shown. Texts are the file's (Windows-1252).
struct SEntrySummary {
  size_t index = 0;  // place in the file's list of entries
  std::string name, title, email;
  std::string company;  // the certificate's name; "Demo Company" for a demonstration signature
  int certificateId = 0;
  std::string date;  // "%Y-%m-%d"; empty while the person is still waited for
  EEntryVerdict verdict = EEntryVerdict::kWaiting;
  bool valid = false;          // as validated (a person waited for: their certification)
  bool demonstration = false;  // signed with the demonstration certificate (id 0)
  std::string reason;          // why it is not valid, a sentence; empty where it is
};

struct SVerdictSummary {
  ESummaryState state = ESummaryState::kError;
  int exitStatus = 2;
  std::string headline;              // the document window's status line
  std::vector<std::string> reasons;  // why the file is not plainly valid: sentences, most weighty first
  int approved = 0, notApproved = 0, waiting = 0;
  int signatures = 0;                  // signed entries
  int demonstrations = 0;              // signed entries of the demonstration certificate
  std::vector<SEntrySummary> entries;  // in display order (records/entry_order.h)
};

// The mark of a demonstration signature, beside its verdict wherever an entry is shown.
inline constexpr const char* kDemonstrationMark = "Demonstration signature";

// The summary of `file` as judged in `verdict` (JudgeContainer or VerdictOf). An entry's validity
// comes from verdict.entryValid where it has one, else from the entry's last validation;
// checkedAt is the time of the check as "%Y-%m-%d %H:%M".
SVerdictSummary Summarize(const CSignatureFile& file, const SContainerVerdict& verdict,
                          const std::string& checkedAt);
// The summary when the file or a copy of its document could not be read: `headline` says why.
SVerdictSummary ErrorSummary(const std::string& headline);

// One entry, valid or not as given, with the reason its validation gave (ValidateContainer's
// entryReason; none: a reason that says only that it is not valid).
SEntrySummary SummarizeEntry(const CSignatureData& record, size_t index, bool valid,
                             const std::string& reason = {});

// The status line's words for a verdict (the headline of Summarize).
std::string Headline(const SContainerVerdict& verdict, const std::string& checkedAt);
// "2 of 3 signatures are demonstration signatures: they prove nothing about who signed." (empty
// when none is).
std::string DemonstrationSentence(int demonstrations, int signatures);
// "1 approved, 1 not approved, 2 waiting." (counts of 0 left out); "No one has signed." for none.
std::string CountsLine(const SVerdictSummary& summary);
// The entry's verdict words: "Signed as Approved", "Signed as not Approved", "Waiting for
// signature" (records/report_text.h).
const char* VerdictWords(const SEntrySummary& entry);

}  // namespace validation
