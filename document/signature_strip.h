// The signature strip's model: what each small signature view shows, and the strip's horizontal
// scroll arithmetic. The strip widget calls these; they need no display.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class CSignatureData;

// The status button's icon: approved, not approved, or neutral (waiting and not valid).
enum class EStripIcon { Neutral, Approved, NotApproved };

// One small signature view.
struct SStripEntry {
  int nIndex = -1;      // position in the container's signature list (Details asks by it)
  QString sName;        // m_sName
  QString sTitle;       // m_sTitle
  QString sDate;        // signature date as "%Y-%m-%d"; "-----" while waited for; empty until valid
  QString sStatusText;  // the status button's caption
  QString sButtonName;  // the status button's accessible name: whose verdict, and of which day
  QString sMark;        // the demonstration mark of a demonstration signature; empty otherwise
  QByteArray picture;   // the signer's JPEG picture; shown only when not empty
  EStripIcon icon = EStripIcon::Neutral;
};

namespace strip {

inline constexpr const char* kDetailsTooltip = "Click here to get more details about the signature.";
inline constexpr const char* kInitialCaption = "Digitally Signed";
inline constexpr const char* kNoDate = "-----";
// Width of a small view when it cannot be measured.
inline constexpr int kDefaultViewWidth = 165;

// The view of one entry (status table: waiting, not valid, approved, not approved).
SStripEntry EntryOf(const CSignatureData& record, int index);
// One entry per record, in the order the signed file's entries are shown (records/entry_order.h).
std::vector<SStripEntry> Entries(const std::vector<std::unique_ptr<CSignatureData>>& list);

// Scroll requests of the horizontal scroll bar.
enum class EScrollRequest {
  LineLeft,
  LineRight,
  PageLeft,
  PageRight,
  ThumbPosition,
  ThumbTrack,
  LeftEnd,
  RightEnd,
  Other
};

// The scrollable width: the views' total width, so that every view can be reached however many
// there are, and the strip never scrolls past the last one.
int Extent(int viewWidth, int viewCount);
// extent - page width (may be negative when the page is wider).
inline int Range(int extent, int pageWidth) { return extent - pageWidth; }
int LineStep(int range);  // max(5, range / 20)
int PageStep(int range);  // max(5, range / 10)
// The change of position for a scroll-bar request (thumb: the thumb's position for the two thumb
// requests).
int ScrollChange(EScrollRequest request, int position, int range, int thumb = 0);
// The change of position for a wheel turn (negative delta: towards the person, scrolls right).
int WheelChange(int delta, int position, int range);
// Whether the views need a scroll bar: their total width is more than the width they are shown in.
// Checked whenever the entries or the width change.
bool ScrollBarNeeded(int viewCount, int viewWidth, int pageWidth);

}  // namespace strip
