/*
 * Lays out text, rules and pictures on a paged device, wrapping lines and breaking pages as it
 * goes. StartDocument has to succeed first, since it starts the painter and reads the page size,
 * and text needs at least one added font. PrintText splits at line ends, PrintLine wraps with
 * SplitLine and breaks pages, and DrawPiece draws, all sharing m_y as the top of the next line. A
 * device page is made only when something is drawn on it. Headers and footers come from a callback
 * that prints through these same methods, and device failures collect in m_error until EndDocument
 * reports them.
 */
#include "report/page_writer.h"

#include <QPagedPaintDevice>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace report {
namespace {

constexpr int kBlankWindow = 20;  // a piece is cut at a blank among its last this many characters
constexpr int kMinTail = 4;       // characters of a cut word carried to the next line, at least

// Only an ordinary space is a place to cut, so a no-break space holds its words together.
bool IsBlank(QChar c) { return c == QLatin1Char(' '); }

// A short run of figures and signs ("." or "2." or "(3)"): it never stands on a line of its own.
bool IsFragment(const QString& text, int from) {
  // Counts the characters of a single run, with blanks around it allowed. " (3)" gives 3 and is a
  // fragment; "2024" fails at its fourth character, "2. x" at the character after the blank, and
  // an empty rest has a count of 0.
  int count = 0;
  bool blankAfter = false;
  for (qsizetype i = from; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isSpace()) {
      blankAfter = count > 0;
      continue;
    }
    if (blankAfter || c.isLetter() || ++count > 3) return false;
  }
  return count > 0;
}

// Where the piece that would end before `end` (a full piece, text remains) is cut: after its last
// blank among its last kBlankWindow characters, unless what remains after that blank is a lone
// fragment; otherwise inside the word, leaving at least kMinTail of its characters for the next
// piece (and at least one character in this one).
int BreakPoint(const QString& text, int start, int end) {
  // `end` must lie inside the text, because text[end] is read below. The result is always past
  // `start`, which is what lets the loop in SplitLine finish.
  const int n = static_cast<int>(text.size());
  // A piece that ends right before a blank keeps the blank.
  if (IsBlank(text[end]) && !IsFragment(text, end + 1)) return end + 1;
  // Searches backwards, so the last suitable blank wins. With `end` at 40 it looks at positions 39
  // down to 20, and a blank at 33 makes the next piece start at 34.
  for (int i = end - 1; i > start && i >= end - kBlankWindow; --i)
    if (IsBlank(text[i]) && !IsFragment(text, i + 1)) return i + 1;
  int runEnd = end;
  while (runEnd < n && !IsBlank(text[runEnd])) ++runEnd;
  // `tail` is how much of the word lies beyond `end`. If `end` is 30 and the word stops at 32, the
  // tail is 2, so the cut moves back to 28 and 4 characters go over.
  const int tail = runEnd - end;
  if (tail > 0 && tail < kMinTail) return std::max(start + 1, end - (kMinTail - tail));
  return end;
}

// Control characters would be measured one way and drawn another: they print as blanks.
QString Printable(const QString& text) {
  // Characters are replaced one for one, so the length and all positions stay the same.
  QString out = text;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  return out;
}

}  // namespace

// The pieces joined together give the text back unchanged. A blank kept at the end of a piece may
// reach past the room, but it leaves no mark.
std::vector<QString> SplitLine(const QString& text, int available, const WidthFn& width) {
  const int n = static_cast<int>(text.size());
  const int whole = width(text, 0, n);
  // A single character is returned even when it is too wide, as it cannot be cut further.
  if (whole <= available || n <= 1) return {text};
  std::vector<QString> pieces;
  // At least 1, because it is a divisor below; a text of very narrow characters could otherwise
  // give 0.
  const int average = std::max(1, whole / n);
  int start = 0;
  while (start < n) {
    const int rest = n - start;
    // The longest length whose width stays within the room (at least one character; widths grow
    // with the length), searched from the length the average character width gives, corrected once
    // by the width found there, then one character at a time.
    int k = std::clamp(available / average, 1, rest);
    int w = width(text, start, k);
    if (w > 0) {
      // With 500 available, a total width of 1200 and 100 characters, the average is 12 and the
      // first guess 41. If those measure 410, the corrected length is 41 * 500 / 410 = 50. The
      // product is taken as long long so that it cannot overflow an int.
      const int corrected = std::clamp(static_cast<int>(static_cast<long long>(k) * available / w), 1, rest);
      if (corrected != k) {
        k = corrected;
        w = width(text, start, k);
      }
    }
    if (w > available) {
      // The length shrinks inside the condition, so the body is empty. It stops at one character
      // even if that is too wide, so every piece moves forward.
      while (k > 1 && width(text, start, --k) > available) {
      }
    } else {
      while (k < rest && width(text, start, k + 1) <= available) ++k;
    }
    // BreakPoint is asked only while text remains; the last piece takes the whole rest.
    const int next = start + k < n ? BreakPoint(text, start, start + k) : n;
    pieces.push_back(text.mid(start, next - start));
    start = next;
  }
  return pieces;
}

CPageWriter::CPageWriter(QPagedPaintDevice& device) : m_device(device) {}

CPageWriter::~CPageWriter() {
  // Ends painting for a writer dropped before EndDocument, or one whose StartDocument failed on an
  // empty page size after the painter had begun.
  if (m_painter.isActive()) m_painter.end();
}

bool CPageWriter::StartDocument() {
  if (!m_painter.begin(&m_device)) return false;
  m_pageWidth = m_device.width();
  m_pageHeight = m_device.height();
  return m_pageWidth > 0 && m_pageHeight > 0;
}

bool CPageWriter::EndDocument() {
  // A page on which nothing was drawn gets no footer, so the footer alone cannot bring an empty
  // last page into being.
  if (m_pageOpen && m_pageHasContent) EndPage();
  m_pageOpen = false;
  if (m_painter.isActive() && !m_painter.end()) m_error = true;
  return !m_error;
}

int CPageWriter::PointsToPixels(int points) const {
  // A point is 1/72 inch: at 300 dots per inch, 12 points become 50 pixels.
  return static_cast<int>(std::lround(points * static_cast<double>(m_device.logicalDpiY()) / 72.0));
}

QSize CPageWriter::PrintedSize(QSize pixels, double pictureDpiX, double pictureDpiY) const {
  // A picture without a usable resolution is taken as 96 dots per inch. At that value, 192 pixels
  // become 1200 on a device of 600 dots per inch.
  if (pictureDpiX <= 0) pictureDpiX = 96;
  if (pictureDpiY <= 0) pictureDpiY = 96;
  return QSize(static_cast<int>(pixels.width() * m_device.logicalDpiX() / pictureDpiX),
               static_cast<int>(pixels.height() * m_device.logicalDpiY() / pictureDpiY));
}

int CPageWriter::AddFont(const QString& family, int size1, int size2) {
  if (static_cast<int>(m_slots.size()) >= kMaxSlots) return -1;
  Slot slot;
  // The variants are 0 size1 plain, 1 size1 bold, 2 size2 plain and 3 size2 bold; the print
  // methods below rely on these numbers. The metrics are made for the device, so that widths are
  // measured in the units used for drawing.
  for (int v = 0; v < 4; ++v) {
    QFont font(family);
    font.setPixelSize(std::max(1, PointsToPixels(v < 2 ? size1 : size2)));
    font.setBold(v % 2 == 1);
    font.setHintingPreference(QFont::PreferNoHinting);
    slot.fonts[v] = font;
    slot.metrics[v] = std::make_unique<QFontMetrics>(font, &m_device);
  }
  m_slots.push_back(std::move(slot));
  const int index = static_cast<int>(m_slots.size()) - 1;
  m_currentSlot = index;
  return index;
}

const CPageWriter::Slot& CPageWriter::SlotAt(int slot) const {
  // An index out of range falls to the nearest slot. At least one slot must exist.
  return m_slots.at(static_cast<size_t>(std::clamp(slot, 0, static_cast<int>(m_slots.size()) - 1)));
}

void CPageWriter::SelectFont(int slot) { m_currentSlot = slot; }

void CPageWriter::SelectVariant(int slot, int variant) {
  if (slot >= 0 && slot < static_cast<int>(m_slots.size())) m_slots[slot].variant = std::clamp(variant, 0, 3);
}

void CPageWriter::SetMargins(int top, int bottom, int left, int right) {
  m_top = top;
  m_bottom = bottom;
  m_left = left;
  m_right = right;
  // Sends the next line to the top of the page, so margins changed halfway down a page would make
  // later text overlap what is there.
  m_y = TopPixels();
}

int CPageWriter::TextWidth(int slot, int variant, const QString& text) const {
  return SlotAt(slot).metrics[variant]->horizontalAdvance(text);
}

int CPageWriter::TextHeight(int slot, int variant) const { return SlotAt(slot).metrics[variant]->height(); }

int CPageWriter::LineStep(int slot) const {
  const Slot& s = SlotAt(slot);
  return s.metrics[s.variant]->height() + PointsToPixels(m_lineSpacing);
}

void CPageWriter::RunCallback(int page, bool header) {
  if (!m_callback) return;
  // Footer mode switches page breaks off in PrintLine; otherwise a footer line below the content
  // area would break the page and call for the footer again. The old mode is restored because
  // callbacks can nest.
  const bool wasFooter = m_footerMode;
  m_footerMode = !header;
  m_callback(*this, page, header);
  m_footerMode = wasFooter;
}

void CPageWriter::EnsurePage() {
  if (m_pageHasContent) return;
  // The painter starts on the device's first page, so a new one is requested only from the second
  // page on. A failure is noted and printing goes on.
  if (m_devicePages > 0 && !m_device.newPage()) m_error = true;
  ++m_devicePages;
  m_pageHasContent = true;
}

QPainter& CPageWriter::PagePainter() {
  EnsurePage();
  return m_painter;
}

// Runs no callback, so the page starts without a header. Since the page number is then no longer
// 0, PrintLine will not add the first header either.
void CPageWriter::StartPage() {
  ++m_pageNumber;
  m_y = TopPixels();
  m_bottomReserve = 0;
  m_pageOpen = true;
  m_pageHasContent = false;
}

void CPageWriter::EndPage() {
  RunCallback(m_pageNumber, false);
  m_pageOpen = false;
  m_bottomReserve = 0;
}

void CPageWriter::BreakPage() {
  // The callback is told the number of the filled page, although m_pageNumber has already moved
  // on. The footer has to run before the content flag is cleared, or it would land on the next
  // page; the header has to come after m_y is back at the top.
  const int filled = m_pageNumber;
  ++m_pageNumber;
  RunCallback(filled, false);
  m_y = TopPixels();
  m_bottomReserve = 0;
  m_pageOpen = true;
  m_pageHasContent = false;
  RunCallback(m_pageNumber, true);
}

void CPageWriter::DrawPiece(const QFont& font, int ascent, int x, const QString& piece) {
  // Blank pieces draw nothing and so do not call for a device page, which keeps trailing blank
  // lines from adding an empty sheet.
  if (piece.trimmed().isEmpty()) return;
  EnsurePage();
  m_painter.setFont(font);
  m_painter.setPen(Qt::black);
  // drawText takes the baseline while m_y is the top of the line, hence the ascent.
  m_painter.drawText(x, m_y + ascent, piece);
}

void CPageWriter::PrintLine(int slot, const QString& rawText, int flags, int xOffset) {
  if (m_slots.empty()) return;
  const int available = m_pageWidth - m_left - m_right - xOffset;
  m_currentSlot = slot;
  // Font and metrics are fixed before any callback can run, so a header that selects another
  // variant does not change the rest of this line.
  const Slot& s = SlotAt(slot);
  const QFont& font = s.fonts[s.variant];
  const QFontMetrics& fm = *s.metrics[s.variant];
  // The first line printed opens page 1 and its header by itself, unless StartPage was called
  // before.
  if (m_pageNumber == 0) {
    m_pageNumber = 1;
    m_pageOpen = true;
    RunCallback(1, true);
  }
  const QString text = Printable(rawText);
  const int h = fm.height();
  const int spacing = PointsToPixels(m_lineSpacing);
  const std::vector<QString> pieces =
      text.isEmpty() ? std::vector<QString>{text}
                     : SplitLine(text, available, [&fm](const QString& t, int from, int length) {
                         return fm.horizontalAdvance(t.mid(from, length));
                       });
  for (const QString& piece : pieces) {
    int x = m_left + xOffset;
    if (flags & (kPrintCentre | kPrintRight)) {
      // Each piece is placed by its own width, so a wrapped line stays on the page.
      const int w = fm.horizontalAdvance(piece.isEmpty() ? QStringLiteral("A") : piece);
      // With 600 available and a piece 200 wide, centring adds 200 and right alignment adds 400.
      // Centring wins if both flags are set.
      x += (flags & kPrintCentre) ? available / 2 - w / 2 : available - w;
    }
    // Tested for each piece, so a long wrapped line can continue on the next page.
    if (!m_footerMode && m_y + h + spacing > ContentBottom()) BreakPage();
    DrawPiece(font, fm.ascent(), x, piece);
    // With kPrintNoAdvance m_y stays, and the next call prints beside this text; labels and cells
    // depend on that.
    if (!(flags & kPrintNoAdvance)) m_y += h + spacing;
  }
}

void CPageWriter::PrintText(int slot, const QString& text, int flags, int xOffset) {
  QString normal = text;
  normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  if (!normal.contains(QLatin1Char('\n'))) {
    PrintLine(slot, normal, flags, xOffset);
    return;
  }
  const QStringList lines = normal.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // A final line end closes the last line and does not start another: "a\nb\n" prints two lines,
    // while the empty line within "a\n\nb" is kept.
    if (i == lines.size() - 1 && lines[i].isEmpty()) break;
    PrintLine(slot, lines[i], flags, xOffset);
  }
}

void CPageWriter::BlankLines(int slot, int count) {
  for (int i = 0; i < count; ++i) PrintText(slot, QString(), kPrintPlain, 0);
}

// Returns the offset at which the value starts, so that later lines can be aligned with it. An
// empty label still takes the width of an "A", and the slot is left on variant 0.
int CPageWriter::PrintLabelAndValue(int slot, const QString& label, const QString& value, int x) {
  SelectVariant(slot, 3);
  const int labelWidth = TextWidth(slot, 3, label.isEmpty() ? QStringLiteral("A") : label);
  PrintText(slot, label, kPrintPlain | kPrintNoAdvance, x);
  SelectVariant(slot, 0);
  PrintText(slot, value, kPrintPlain, x + labelWidth);
  return x + labelWidth;
}

int CPageWriter::PrintField(int slot, const QString& label, const QString& value, int x, int column) {
  SelectVariant(slot, 3);
  PrintText(slot, label, kPrintPlain | kPrintNoAdvance, x);
  // A long label pushes the colon to the right instead of being overprinted. For a label 80 wide
  // at x 0, column 120 and an "A" of 10, the colon stands at 120 and the value at 130; a label of
  // 150 gives 150 and 160. Column 0 means no colon.
  int c = std::max(x + TextWidth(slot, 3, label), column);
  if (column != 0) {
    PrintText(slot, QStringLiteral(":"), kPrintPlain | kPrintNoAdvance, c);
    c += TextWidth(slot, 3, QStringLiteral("A"));
  }
  SelectVariant(slot, 0);
  PrintText(slot, value, kPrintPlain, c);
  return c;
}

// Leaves m_y where it is and the slot on variant 3; the caller uses the returned width to place
// the next cell and has to end the row itself.
int CPageWriter::PrintCell(int slot, const QString& text, int xOffset) {
  SelectVariant(slot, 3);
  PrintLine(slot, text, kPrintPlain | kPrintNoAdvance, xOffset);
  return TextWidth(slot, 3, text);
}

void CPageWriter::Rule() {
  EnsurePage();
  // A pen of width 0 draws a line one pixel wide whatever the device's resolution.
  m_painter.setPen(QPen(Qt::black, 0));
  m_painter.drawLine(m_left, m_y, m_pageWidth - m_right, m_y);
  m_y += PointsToPixels(m_lineSpacing);
}

// Uses the y it is given and does not move m_y, so the caller has to make room below the picture.
void CPageWriter::DrawPicture(const QImage& image, QSize printedSize, int xOffset, int y) {
  if (image.isNull() || printedSize.isEmpty()) return;
  EnsurePage();
  m_painter.drawImage(QRect(QPoint(m_left + xOffset, y), printedSize), image);
}

void CPageWriter::ImageWithText(const QImage& image, QSize printedSize, int slot, const QString& title,
                                const QString& text, int x) {
  SelectVariant(slot, 3);
  PrintText(slot, title, kPrintPlain, 0);
  // Taken after the title, which may itself have broken the page, so that the picture and the text
  // start at the same height.
  const int y0 = m_y;
  DrawPicture(image, printedSize, x, y0);
  SelectVariant(slot, 0);
  PrintText(slot, text, kPrintPlain, m_left + x + printedSize.width());
  // Blank lines until below the picture, unless a page break came first.
  while (m_y < y0 + printedSize.height() && m_y >= y0) BlankLines(slot, 1);
}

}  // namespace report
