// The page writer: line wrapping, the unit arithmetic of points and device pixels, page breaks
// and footers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "report/page_writer.h"
#include "report_fixture.h"

using report::CPageWriter;
using report::SplitLine;

namespace {

// Every character 10 pixels wide.
int Fixed(const QString&, int, int length) { return 10 * length; }

QStringList Pieces(const QString& text, int available) {
  QStringList out;
  for (const QString& p : SplitLine(text, available, Fixed)) out << p;
  return out;
}

TEST(SplitLine, CutsAtTheLastBlankWithinTwentyCharacters) {
  const QString noBlank(30, QLatin1Char('x'));
  const QString farBlank = QStringLiteral("a ") + QString(40, QLatin1Char('x'));
  struct Case {
    QString text;
    int available;
    QStringList expected;
  } cases[] = {
      {QStringLiteral("short text"), 100, {QStringLiteral("short text")}},
      // A piece as wide as the room fits; one character more would not.
      {noBlank, 100, {QString(10, 'x'), QString(10, 'x'), QString(10, 'x')}},
      {noBlank, 95, {QString(9, 'x'), QString(9, 'x'), QString(8, 'x'), QString(4, 'x')}},
      // A cut word carries at least four characters over: no lone "." or "2." of a hash value.
      {QString(20, 'A') + QStringLiteral("."),
       100,
       {QString(10, 'A'), QString(7, 'A'), QStringLiteral("AAA.")}},
      {QString(19, 'A') + QStringLiteral("2."),
       100,
       {QString(10, 'A'), QString(7, 'A'), QStringLiteral("AA2.")}},
      // A figure or sign that ends the line goes down with the word before it.
      {QStringLiteral("aaaa bbbb 2."), 100, {QStringLiteral("aaaa "), QStringLiteral("bbbb 2.")}},
      {QStringLiteral("aaaa bbbb ."), 100, {QStringLiteral("aaaa "), QStringLiteral("bbbb .")}},
      // ... but one that more text follows may start a line.
      {QStringLiteral("aaaa bbbb 2. cc"), 100, {QStringLiteral("aaaa bbbb "), QStringLiteral("2. cc")}},
      {QStringLiteral("hello world again"),
       100,
       {QStringLiteral("hello "), QStringLiteral("world "), QStringLiteral("again")}},
      // The blank lies 29 characters back: the piece is cut where it is full.
      {farBlank, 300, {farBlank.left(30), farBlank.mid(30)}},
      // Shorter pieces than the whole width divided by the room: nothing is dropped at the end.
      {QStringLiteral("aaaa bbbb cccc dddd eeee"),
       75,
       {QStringLiteral("aaaa "), QStringLiteral("bbbb "), QStringLiteral("cccc "), QStringLiteral("dddd "),
        QStringLiteral("eeee")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text, c.available), c.expected) << c.text.toStdString();
}

TEST(SplitLine, KeepsEveryCharacterAndEnds) {
  QString text;
  for (int i = 0; i < 400; ++i)
    text += QStringLiteral("w%1%2").arg(i).arg(i % 7 == 0 ? QStringLiteral("  ") : QStringLiteral(" "));
  for (int available : {-50, 0, 5, 37, 100, 1000}) {
    const auto pieces = SplitLine(text, available, Fixed);
    QString joined;
    for (const QString& p : pieces) {
      EXPECT_FALSE(p.isEmpty());
      // What a piece prints (blanks at its end print nothing) fits the room; only a single
      // character may be wider.
      QString printed = p;
      while (printed.endsWith(QLatin1Char(' '))) printed.chop(1);
      if (printed.size() > 1) {
        EXPECT_LE(Fixed(printed, 0, static_cast<int>(printed.size())), available) << p.toStdString();
      }
      joined += p;
    }
    EXPECT_EQ(joined, text) << available;
  }
}

struct Device {
  int dpi;
  int points10;   // 10 points in pixels
  int points100;  // 100 points in pixels
};

class WriterOnPdf : public ::testing::TestWithParam<Device> {
 protected:
  void SetUp() override { reportfix::EnsureGuiApp(); }
  QTemporaryDir dir;
};

// Top margin and text sizes are points; the bottom margin is pixels for lines and the footer, points
// for blocks; side margins are pixels.
TEST_P(WriterOnPdf, ConvertsPointsToDevicePixelsAndBreaksAtTheBottomMargin) {
  const Device d = GetParam();
  QPdfWriter pdf(dir.filePath(QStringLiteral("w.pdf")));
  pdf.setResolution(d.dpi);
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
  CPageWriter w(pdf);
  ASSERT_TRUE(w.StartDocument());
  EXPECT_EQ(w.PageWidth(), pdf.width());
  const int slot = w.AddFont(QStringLiteral("Liberation Sans"), 10, 10);
  w.SetMargins(10, 100, 200, 200);
  w.SetLineSpacing(5);
  EXPECT_EQ(w.PointsToPixels(10), d.points10);
  EXPECT_EQ(w.Y(), d.points10);
  EXPECT_EQ(w.ContentBottom(), w.PageHeight() - 100);
  EXPECT_EQ(w.BlockBottom(), w.PageHeight() - d.points10 - d.points100);
  EXPECT_EQ(w.PrintableWidth(), w.PageWidth() - 400);

  std::vector<std::pair<int, bool>> calls;
  w.SetPageCallback([&](CPageWriter&, int page, bool header) { calls.emplace_back(page, header); });
  w.StartPage();
  const int step = w.TextHeight(slot, 0) + w.PointsToPixels(5);
  EXPECT_EQ(w.LineStep(slot), step);
  int lastY = w.Y();
  while (w.PageNumber() == 1) {
    lastY = w.Y();
    w.PrintLine(slot, QStringLiteral("line"), report::kPrintPlain, 0);
  }
  // The last line of page 1 fitted above the bottom margin; the one after it would not have.
  const int lastOnPage1 = lastY - step;
  EXPECT_LE(lastOnPage1 + step, w.PageHeight() - 100);
  EXPECT_GT(lastY + step, w.PageHeight() - 100);
  EXPECT_EQ(w.Y(), d.points10 + step);
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));

  // A reserve on the page moves the break up by as much.
  w.SetBottomReserve(5 * step);
  EXPECT_EQ(w.ContentBottom(), w.PageHeight() - 100 - 5 * step);
  while (w.PageNumber() == 2) {
    lastY = w.Y();
    w.PrintLine(slot, QStringLiteral("line"), report::kPrintPlain, 0);
  }
  EXPECT_GT(lastY + step, w.PageHeight() - 100 - 5 * step);
  EXPECT_LE(lastY, w.PageHeight() - 100 - 5 * step);
  EXPECT_EQ(w.ContentBottom(), w.PageHeight() - 100);  // cleared by the new page
  EXPECT_TRUE(w.EndDocument());
  EXPECT_EQ(w.DevicePages(), 3);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, WriterOnPdf,
                         ::testing::Values(Device{300, 42, 417}, Device{600, 83, 833},
                                           Device{1200, 167, 1667}),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           return std::to_string(info.param.dpi) + "dpi";
                         });

TEST(PageWriter, PrintTextLinesFlagsAndPages) {
  reportfix::EnsureGuiApp();
  QTemporaryDir dir;
  QPdfWriter pdf(dir.filePath(QStringLiteral("t.pdf")));
  pdf.setResolution(600);
  CPageWriter w(pdf);
  ASSERT_TRUE(w.StartDocument());
  const int slot = w.AddFont(QStringLiteral("Liberation Sans"), 10, 10);
  w.SetMargins(10, 100, 200, 200);
  w.StartPage();
  const int step = w.LineStep(slot);
  struct Case {
    QString text;
    int flags;
    int lines;
  } cases[] = {
      {QString(), report::kPrintPlain, 1},
      {QStringLiteral("a\r\nb\r\n"), report::kPrintPlain, 2},
      {QStringLiteral("a\r\n\r\n"), report::kPrintPlain, 2},
      {QStringLiteral("a\r\nb"), report::kPrintPlain, 2},
      {QStringLiteral("a\nb\nc"), report::kPrintPlain, 3},
      {QStringLiteral("a\r\nb"), report::kPrintPlain | report::kPrintNoAdvance, 0},
  };
  for (const Case& c : cases) {
    const int y = w.Y();
    w.PrintText(slot, c.text, c.flags, 0);
    EXPECT_EQ(w.Y() - y, c.lines * step) << c.text.toStdString();
  }
  // Labels are bold, the colon sits at the column and the value one "A" further.
  const int column = 1000;
  EXPECT_EQ(w.PrintField(slot, QStringLiteral("Title"), QStringLiteral("v"), 0, column),
            column + w.TextWidth(slot, 3, QStringLiteral("A")));
  EXPECT_EQ(w.PrintField(slot, QStringLiteral("Title"), QStringLiteral("v"), 0, 0),
            w.TextWidth(slot, 3, QStringLiteral("Title")));

  // A page left open with something on it is ended with its footer; a blank one is dropped.
  int footers = 0;
  w.SetPageCallback([&](CPageWriter&, int, bool header) { footers += header ? 0 : 1; });
  w.EndPage();
  w.StartPage();
  w.PrintLine(slot, QStringLiteral("second"), report::kPrintPlain, 0);
  w.EndPage();
  w.StartPage();
  EXPECT_TRUE(w.EndDocument());
  EXPECT_EQ(footers, 2);
  EXPECT_EQ(w.DevicePages(), 2);
  EXPECT_EQ(reportfix::ReadPages(dir.filePath(QStringLiteral("t.pdf"))).size(), 2u);
}

// The lines of a page as pdftotext finds them: the words of one baseline, left to right.
std::vector<QString> Lines(const reportfix::Page& page) {
  std::vector<std::pair<double, QString>> lines;
  for (const reportfix::Word& w : page.words) {
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const auto& line) { return std::abs(line.first - w.yMin) < 0.5; });
    if (it == lines.end()) {
      lines.emplace_back(w.yMin, w.text);
    } else {
      it->second += QLatin1Char(' ') + w.text;
    }
  }
  std::vector<QString> out;
  for (const auto& line : lines) out.push_back(line.second);
  return out;
}

// Hash values wrapped as the report prints them, for every length over a whole line: each line
// ends inside the rule, and no cut leaves a lone "." or "2." on a line of its own.
TEST(PageWriter, WrappedLinesStayInsideTheRuleWithoutLoneFragments) {
  reportfix::EnsureGuiApp();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("wrap.pdf"));
  QPdfWriter pdf(path);
  pdf.setResolution(600);
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
  CPageWriter w(pdf);
  ASSERT_TRUE(w.StartDocument());
  const int slot = w.AddFont(QStringLiteral("Liberation Sans"), 10, 10);
  w.SetMargins(10, 100, 200, 200);
  w.StartPage();
  const QString hex = QStringLiteral("0123456789ABCDEF");
  for (int length = 55; length < 100; ++length) {
    QString value;
    for (int i = 0; i < length; ++i) value += hex[(i * 7 + length) % 16];
    w.PrintText(slot, QStringLiteral("Signature Hash SHA512: %1.\r\n").arg(value), report::kPrintPlain, 0);
    w.PrintText(slot,
                QStringLiteral("RSA 2048bit Signature: %1%2.\r\n")
                    .arg(QString(length, 'A'), QString(length % 3, '2')),
                report::kPrintPlain, 0);
  }
  const double ruleEnd = (w.PageWidth() - 200) * 72.0 / 600;
  ASSERT_TRUE(w.EndDocument());

  static const QRegularExpression fragment(QStringLiteral("^[^\\p{L}]{1,3}$"));
  const auto pages = reportfix::ReadPages(path);
  ASSERT_GE(pages.size(), 2u);
  int lines = 0;
  for (const reportfix::Page& page : pages) {
    for (const reportfix::Word& word : page.words)
      EXPECT_LE(word.xMax, ruleEnd + 0.3) << word.text.toStdString();
    for (const QString& line : Lines(page)) {
      EXPECT_FALSE(fragment.match(line).hasMatch()) << "a line of its own: " << line.toStdString();
      ++lines;
    }
  }
  EXPECT_GE(lines, 2 * 45);  // every text, most of them over two lines
}

}  // namespace
