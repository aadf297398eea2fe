/*
 * Turns a judged file into the words, counts and reasons that are shown. Summarize maps the
 * verdict to a state and exit status, words the headline, passes each entry in display order
 * through SummarizeEntry while counting the outcomes, and then gathers the reasons. CountsLine and
 * VerdictWords word the finished results, and ErrorSummary takes the place of Summarize when there
 * is no verdict to start from. Everything is worked out from the arguments, with no state between
 * calls.
 */
#include "records/verdict_summary.h"

#include <cctype>

#include "records/entry_order.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/signature_file.h"

namespace validation {
namespace {

// A note of the records ("the embedded document is encrypted: ...") as a sentence of its own.
std::string Sentence(std::string text) {
  // An empty text has no first or last character to touch, so it has to leave before the lines
  // below.
  if (text.empty()) return text;
  // The cast to unsigned char matters for accented Windows-1252 letters: as a plain char they can
  // be negative, which toupper does not accept.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (text.back() != '.') text += '.';
  return text;
}

ESummaryState StateOf(EVerdict verdict) {
  switch (verdict) {
    case EVerdict::kNotValid: return ESummaryState::kNotValid;
    case EVerdict::kDemonstration: return ESummaryState::kDemonstration;
    case EVerdict::kNotChecked: return ESummaryState::kNotChecked;
    case EVerdict::kValid: return ESummaryState::kValid;
  }
  return ESummaryState::kNotValid;
}

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The noun follows the total and the verb follows the demonstrations, so 1 and 3 give "1 of 3
// signatures is a demonstration signature: it proves nothing about who signed."
std::string DemonstrationSentence(int demonstrations, int signatures) {
  if (demonstrations <= 0) return {};
  return std::to_string(demonstrations) + " of " + Counted(signatures, "signature", "signatures") +
         (demonstrations == 1 ? " is a demonstration signature: it proves"
                              : " are demonstration signatures: they prove") +
         " nothing about who signed.";
}

// The first failing test words the line, so a mismatch is named even when no one has signed. The
// two remarks on a valid file are appended independently and can both appear.
std::string Headline(const SContainerVerdict& v, const std::string& checkedAt) {
  if (v.documentMatches == 0) return "Signature is not valid for selected file. Hash value mismatch.";
  if (v.signedEntries == 0) return "Document unsigned.";
  if (!v.signaturesValid) return "The signature is not valid.";
  std::string text = "Signature is valid. Checked " + checkedAt + ".";
  if (v.documentMatches < 0) text += " The document itself was not checked.";
  if (v.demonstrationEntries > 0)
    text += " " + DemonstrationSentence(v.demonstrationEntries, v.signedEntries);
  return text;
}

SEntrySummary SummarizeEntry(const CSignatureData& s, size_t index, bool valid, const std::string& reason) {
  SEntrySummary e;
  e.index = index;
  e.name = s.m_sName;
  e.title = s.m_sTitle;
  e.email = s.m_sEmail;
  e.certificateId = s.m_nCertificateID;
  e.demonstration = s.m_nCertificateID == 0;
  e.company = e.demonstration ? "Demo Company" : s.m_sCertificateName;
  // A person still waited for is valid as far as the certification they were added with is.
  e.valid = valid;
  // A reason is kept only for an invalid entry; one passed along with a valid entry is dropped.
  if (!valid) e.reason = !reason.empty() ? reason : "Its signature or its certificate is not valid.";
  // Leaves the defaults kWaiting and an empty date in place, but only after validity and reason
  // are set, so a waiting entry can still be shown as not valid.
  if (!s.HasFileSignatures()) return e;  // waited for: no verdict, no date
  e.verdict = s.m_nApproval ? EEntryVerdict::kApproved : EEntryVerdict::kNotApproved;
  e.date = records::DateText(s.m_tSignatureDate);
  return e;
}

const char* VerdictWords(const SEntrySummary& e) {
  switch (e.verdict) {
    case EEntryVerdict::kApproved: return records::kSignedAsApproved;
    case EEntryVerdict::kNotApproved: return records::kSignedAsNotApproved;
    case EEntryVerdict::kWaiting: break;
  }
  return records::kWaitingForSignature;
}

// Zero counts add neither words nor a comma: 2 approved, 0 not approved and 1 waiting give "2
// approved, 1 waiting."
std::string CountsLine(const SVerdictSummary& s) {
  std::string line;
  auto add = [&line](int n, const char* words) {
    if (n == 0) return;
    line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + words;
  };
  add(s.approved, "approved");
  add(s.notApproved, "not approved");
  add(s.waiting, "waiting");
  return line.empty() ? "No one has signed." : line + ".";
}

SVerdictSummary Summarize(const CSignatureFile& file, const SContainerVerdict& v,
                          const std::string& checkedAt) {
  SVerdictSummary out;
  out.state = StateOf(v.verdict);
  out.exitStatus = ExitStatusOf(v.verdict);
  out.headline = Headline(v, checkedAt);
  // `i` is the entry's place in the file's list, not on the page, which is why it can index
  // entryValid and entryReason, both kept in list order.
  for (size_t i : records::DisplayOrder(file.m_SignatureList)) {
    const CSignatureData& s = *file.m_SignatureList[i];
    // VerdictOf on its own leaves entryValid empty; the bounds test then falls back to the result
    // stored in the entry.
    const bool valid = i < v.entryValid.size() ? v.entryValid[i] : s.m_bFileValid != 0;
    SEntrySummary e =
        SummarizeEntry(s, i, valid, i < v.entryReason.size() ? v.entryReason[i] : std::string());
    if (e.verdict == EEntryVerdict::kApproved) ++out.approved;
    if (e.verdict == EEntryVerdict::kNotApproved) ++out.notApproved;
    if (e.verdict == EEntryVerdict::kWaiting) ++out.waiting;
    out.entries.push_back(std::move(e));
  }
  out.signatures = v.signedEntries;
  out.demonstrations = v.demonstrationEntries;
  // Why the file is not plainly valid, the weightiest first.
  int notValid = 0;
  // Each comparison adds 0 or 1. Waiting entries are left out, because the sentence below sets
  // this count against the signed entries only.
  for (const SEntrySummary& e : out.entries) notValid += e.verdict != EEntryVerdict::kWaiting && !e.valid;
  if (!v.fileNote.empty()) out.reasons.push_back(v.fileNote);
  if (v.documentMatches == 0) out.reasons.push_back(Sentence(v.documentNote));
  // When the signatures fail as a whole although no signed entry is marked invalid, the else
  // branch names a certificate instead of giving a count.
  if (notValid > 0)
    out.reasons.push_back(std::to_string(notValid) + " of " +
                          Counted(out.signatures, "signature", "signatures") +
                          (notValid == 1 ? " is" : " are") + " not valid.");
  else if (!v.signaturesValid && v.signedEntries > 0)
    out.reasons.push_back("A certificate in the file is not valid.");
  if (v.demonstrationEntries > 0)
    out.reasons.push_back(DemonstrationSentence(v.demonstrationEntries, v.signedEntries));
  // Comes last as the least weighty reason. The note can be empty when the verdict was made by
  // VerdictOf alone, and then no reason is added.
  if (v.documentMatches < 0 && !v.documentNote.empty()) out.reasons.push_back(Sentence(v.documentNote));
  return out;
}

SVerdictSummary ErrorSummary(const std::string& headline) {
  SVerdictSummary out;
  out.state = ESummaryState::kError;
  // ExitStatusOf returns 2 for no verdict, so this status always means that the file could not be
  // judged.
  out.exitStatus = 2;
  out.headline = headline;
  return out;
}

}  // namespace validation
