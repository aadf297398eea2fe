/*
 * Turns signature records into the values small views show, and works out how far a horizontal
 * scroll moves. EntryOf fills one view in stages and returns early, so a waiting or invalid
 * signature keeps the values set up to that point. Entries runs it over a whole list in display
 * order. The scroll functions keep no state: they take the current position and range and return a
 * change of position, which the caller has to add.
 */
#include "document/signature_strip.h"

#include <algorithm>

#include "records/entry_order.h"
#include "records/report_text.h"
#include "records/signature_data.h"
#include "records/verdict_summary.h"
#include "settings/text_1252.h"

namespace strip {

SStripEntry EntryOf(const CSignatureData& record, int index) {
  const validation::SEntrySummary summary =
      validation::SummarizeEntry(record, static_cast<size_t>(index), record.m_bFileValid != 0);
  SStripEntry entry;
  entry.nIndex = index;
  entry.sName = text1252::ToQString(summary.name);
  entry.sTitle = text1252::ToQString(summary.title);
  entry.sDate = kNoDate;
  entry.sStatusText = records::VerdictWords(record, summary.valid);
  entry.icon = EStripIcon::Neutral;
  entry.sButtonName = entry.sStatusText + ": " + entry.sName;
  // A waiting entry leaves here with the placeholder date, the neutral icon and no picture.
  if (summary.verdict == validation::EEntryVerdict::kWaiting) return entry;
  if (!record.m_pPicture.empty())
    entry.picture = QByteArray(reinterpret_cast<const char*>(record.m_pPicture.data()),
                               static_cast<qsizetype>(record.m_pPicture.size()));
  // The caption's full stop is dropped so that the mark and the name can follow it without ".:" in
  // the spoken text.
  QString verdict = entry.sStatusText;
  if (verdict.endsWith('.')) verdict.chop(1);
  // A demonstration signature says so on its view and to a screen reader.
  if (summary.demonstration) {
    entry.sMark = validation::kDemonstrationMark;
    verdict += ", " + entry.sMark.toLower();
  }
  // The date is read from the signature itself: none is shown before it was found valid.
  entry.sDate.clear();
  entry.sButtonName = verdict + ": " + entry.sName;
  // An invalid entry keeps its picture and mark, but has an empty date and the neutral icon.
  if (!summary.valid) return entry;
  entry.sDate = QString::fromStdString(summary.date);
  entry.icon = summary.verdict == validation::EEntryVerdict::kApproved ? EStripIcon::Approved
                                                                       : EStripIcon::NotApproved;
  entry.sButtonName += ", " + entry.sDate;
  return entry;
}

std::vector<SStripEntry> Entries(const std::vector<std::unique_ptr<CSignatureData>>& list) {
  std::vector<SStripEntry> entries;
  entries.reserve(list.size());
  // The index passed on is the place in the list, not the place on screen, so nIndex still finds
  // the record after reordering.
  for (size_t i : records::DisplayOrder(list)) entries.push_back(EntryOf(*list[i], static_cast<int>(i)));
  return entries;
}

int Extent(int viewWidth, int viewCount) {
  // The product is formed in 64 bits and then capped: 165 * 20,000,000 is 3,300,000,000, which an
  // int can't hold. Negative arguments count as 0.
  const long long views = static_cast<long long>(std::max(0, viewWidth)) * std::max(0, viewCount);
  return static_cast<int>(std::min<long long>(views, 0x7FFFFFFF));
}

// A range of 1000 gives steps of 50; a range of 60 would give 3 and is raised to 5.
int LineStep(int range) { return std::max(5, range / 20); }
int PageStep(int range) { return std::max(5, range / 10); }

namespace {

// Stops at 0: from position 30 a step of 50 gives -30, not -50.
int Left(int position, int step) {
  if (position <= 0) return 0;
  return step >= position ? -position : -step;
}

// Stops at the range: from 980 of 1000 a step of 50 gives 20. A range of 0 or less gives 0 for
// position 0.
int Right(int position, int range, int step) {
  if (position >= range) return 0;
  return step >= range - position ? range - position : step;
}

}  // namespace

int ScrollChange(EScrollRequest request, int position, int range, int thumb) {
  switch (request) {
    case EScrollRequest::LineLeft: return Left(position, LineStep(range));
    case EScrollRequest::LineRight: return Right(position, range, LineStep(range));
    case EScrollRequest::PageLeft: return Left(position, PageStep(range));
    case EScrollRequest::PageRight: return Right(position, range, PageStep(range));
    case EScrollRequest::ThumbPosition:
    // The thumb's position is absolute, so it is turned into a difference here; it is not clamped
    // to the range.
    case EScrollRequest::ThumbTrack: return thumb - position;
    case EScrollRequest::LeftEnd: return -position;
    case EScrollRequest::RightEnd: return range - position;
    case EScrollRequest::Other: break;
  }
  return 0;
}

int WheelChange(int delta, int position, int range) {
  // The step travels as a 16-bit value.
  const int step = static_cast<int16_t>(LineStep(range));
  if (delta < 0) {
    if (position >= range) return 0;
    return range - position <= step ? range - position : step;
  }
  if (delta > 0) {
    if (position <= 0) return 0;
    return step >= position ? -position : -step;
  }
  return 0;
}

bool ScrollBarNeeded(int viewCount, int viewWidth, int pageWidth) {
  // An exact fit needs no scroll bar. The count is widened first so that the product can't
  // overflow an int.
  return static_cast<long long>(viewCount) * viewWidth > pageWidth;
}

}  // namespace strip
