// The strip's model: what each view shows, and the scroll arithmetic.
#include <gtest/gtest.h>

#include "document/signature_strip.h"
#include "records/signature_data.h"

namespace {

std::unique_ptr<CSignatureData> Entry(const char* name, bool isSigned, int valid, int approval, time_t date,
                                      bool picture = true, int certificateId = 7) {
  auto r = std::make_unique<CSignatureData>();
  r->m_sName = name;
  r->m_nCertificateID = certificateId;
  r->m_sTitle = "QA";
  if (isSigned) {
    const uint32_t w[] = {1, 2};
    r->SetFileSig(w, 2);
    r->SetFileInfoSig(w, 2);
  }
  r->m_bFileValid = valid;
  r->m_nApproval = approval;
  r->m_tSignatureDate = date;
  if (picture) {
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    r->SetPicture(jpeg, 3);
  }
  return r;
}

time_t Day(int d) {
  struct tm t {};
  t.tm_year = 124;
  t.tm_mday = d;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(SignatureStrip, StatusOfEachEntry) {
  struct Case {
    bool isSigned;
    int valid, approval;
    bool picture;
    const char *date, *status;
    EStripIcon icon;
    bool pictureShown;
    const char* buttonName;  // whose verdict it is, and of which day
    int certificateId = 7;   // 0: a demonstration signature, marked
  } cases[] = {
      {false, 1, 1, true, "-----", "Waiting for signature", EStripIcon::Neutral, false,
       "Waiting for signature: <b>Ann</b>"},
      // Not found valid (also before validation): the date is not known, none is shown.
      {true, 0, 1, true, "", "Signature not valid.", EStripIcon::Neutral, true,
       "Signature not valid: <b>Ann</b>"},
      {true, 1, 1, true, "2024-01-05", "Signed as Approved", EStripIcon::Approved, true,
       "Signed as Approved: <b>Ann</b>, 2024-01-05"},
      {true, 1, 0, false, "2024-01-05", "Signed as not Approved", EStripIcon::NotApproved, false,
       "Signed as not Approved: <b>Ann</b>, 2024-01-05"},
      {true, 1, 1, false, "2024-01-05", "Signed as Approved", EStripIcon::Approved, false,
       "Signed as Approved, demonstration signature: <b>Ann</b>, 2024-01-05", 0},
      {true, 0, 0, false, "", "Signature not valid.", EStripIcon::Neutral, false,
       "Signature not valid, demonstration signature: <b>Ann</b>", 0},
      {false, 0, 0, false, "-----", "Waiting for signature", EStripIcon::Neutral, false,
       "Waiting for signature: <b>Ann</b>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttonName);
    auto r = Entry("<b>Ann</b>", c.isSigned, c.valid, c.approval, Day(5), c.picture, c.certificateId);
    const SStripEntry e = strip::EntryOf(*r, 3);
    EXPECT_EQ(e.nIndex, 3);
    EXPECT_EQ(e.sName, "<b>Ann</b>");
    EXPECT_EQ(e.sTitle, "QA");
    EXPECT_EQ(e.sDate, c.date);
    EXPECT_EQ(e.sStatusText, c.status);
    EXPECT_EQ(e.icon, c.icon);
    EXPECT_EQ(!e.picture.isEmpty(), c.pictureShown);
    EXPECT_EQ(e.sButtonName, c.buttonName);
    // The mark is shown in words on a signed demonstration entry's view, and nowhere else.
    EXPECT_EQ(e.sMark, c.certificateId == 0 && c.isSigned ? "Demonstration signature" : "");
  }
}

// Waiting signers first, then newest first; the same day keeps list order; indexes stay the list's.
TEST(SignatureStrip, EntriesNewestFirst) {
  std::vector<std::unique_ptr<CSignatureData>> list;
  EXPECT_TRUE(strip::Entries(list).empty());
  list.push_back(Entry("old", true, 1, 1, Day(2)));
  list.push_back(Entry("new", true, 1, 0, Day(9)));
  list.push_back(Entry("wait", false, 0, 0, 0));
  list.push_back(Entry("new too", true, 1, 1, Day(9)));
  const auto entries = strip::Entries(list);
  ASSERT_EQ(entries.size(), 4u);
  const char* names[] = {"wait", "new", "new too", "old"};
  const int indexes[] = {2, 1, 3, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].sName, names[i]);
    EXPECT_EQ(entries[i].nIndex, indexes[i]);
  }
}

TEST(SignatureStrip, ScrollArithmetic) {
  using R = strip::EScrollRequest;
  struct Case {
    R request;
    int position, range, thumb, change;
  } cases[] = {
      {R::LineRight, 0, 50, 0, 5},        // range 50: the smallest step
      {R::LineRight, 0, 2000, 0, 100},    // range / 20
      {R::PageRight, 0, 2000, 0, 200},    // range / 10
      {R::LineRight, 1950, 2000, 0, 50},  // not past the end
      {R::LineRight, 2000, 2000, 0, 0},     {R::LineLeft, 0, 2000, 0, 0},
      {R::LineLeft, 60, 2000, 0, -60},  // back to 0
      {R::LineLeft, 500, 2000, 0, -100},    {R::PageLeft, 500, 2000, 0, -200},
      {R::ThumbTrack, 300, 2000, 700, 400}, {R::ThumbPosition, 300, 2000, 100, -200},
      {R::LeftEnd, 300, 2000, 0, -300},     {R::RightEnd, 300, 2000, 0, 1700},
      {R::Other, 300, 2000, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip::ScrollChange(c.request, c.position, c.range, c.thumb), c.change)
        << static_cast<int>(c.request) << " at " << c.position << " of " << c.range;
  struct Wheel {
    int delta, position, range, change;
  } wheels[] = {
      {-120, 0, 2000, 100},   {-120, 1950, 2000, 50}, {-120, 2000, 2000, 0},
      {120, 500, 2000, -100}, {120, 60, 2000, -60},   {120, 0, 2000, 0},
  };
  for (const Wheel& w : wheels) EXPECT_EQ(strip::WheelChange(w.delta, w.position, w.range), w.change);
}

// The extent is what the views need, so every view stays reachable and none scrolls into nothing;
// the bar is needed exactly while the views do not fit, however often that changes.
TEST(SignatureStrip, ExtentAndScrollBar) {
  EXPECT_EQ(strip::Extent(165, 3), 495);
  EXPECT_EQ(strip::Extent(165, 2000), 330000);
  EXPECT_EQ(strip::Extent(165, 0), 0);
  EXPECT_EQ(strip::Range(strip::Extent(165, 8), 1200), 120);
  EXPECT_FALSE(strip::ScrollBarNeeded(3, 165, 714));
  EXPECT_TRUE(strip::ScrollBarNeeded(5, 165, 714));
  EXPECT_FALSE(strip::ScrollBarNeeded(3, 165, 495));  // an exact fit
  EXPECT_TRUE(strip::ScrollBarNeeded(3, 165, 494));
  // With 2,000 views the last one can be scrolled to.
  const int extent = strip::Extent(165, 2000), page = 714;
  const int range = strip::Range(extent, page);
  EXPECT_EQ(strip::ScrollChange(strip::EScrollRequest::RightEnd, 0, range), 165 * 2000 - page);
}

}  // namespace
