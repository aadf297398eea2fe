// A small layout layer over a paged paint device (a printer, a PDF file): it keeps the current
// vertical position on the page, holds slots of fonts, wraps text into the printable width, draws
// rules and pictures, breaks pages and lets its owner print a footer on every page.
//
// Units: everything is in device pixels, except text sizes, the line spacing and the top margin,
// which are points (value × vertical pixels per inch ÷ 72, rounded). The bottom margin is pixels for
// the page-break test and the footer, and points for the lowest position of block layouts
// (BlockBottom()). The same numbers therefore give different distances on devices of different
// resolutions.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QPagedPaintDevice;

namespace report {

// Print flags; 2 is the plain one (left aligned, advancing).
enum : int { kPrintCentre = 1, kPrintPlain = 2, kPrintRight = 4, kPrintNoAdvance = 8 };

// The pieces a line is printed in when it is wider than `available`: each piece takes as many
// characters as fit within `available` (at least one); a piece that does not end the text is cut
// after its last blank when that blank is among its last 20 characters, unless all that would
// follow it is a lone figure or sign (".", "2."); a word cut in two carries at least four of its
// characters to the next piece. Every character of the text lands in exactly one piece.
// `width(text, from, length)` measures a part of the text.
using WidthFn = std::function<int(const QString& text, int from, int length)>;
std::vector<QString> SplitLine(const QString& text, int available, const WidthFn& width);

class CPageWriter {
 public:
  // Called with (page number, header) when a page starts (header true) and before it ends (false).
  using PageCallback = std::function<void(CPageWriter& writer, int page, bool header)>;

  static constexpr int kMaxSlots = 10;

  explicit CPageWriter(QPagedPaintDevice& device);
  ~CPageWriter();
  CPageWriter(const CPageWriter&) = delete;
  CPageWriter& operator=(const CPageWriter&) = delete;

  // Starts painting and reads the page size. False when the device cannot be painted on.
  bool StartDocument();
  // Ends a page still open (a blank one is dropped) and finishes the device. False when the device
  // reported an error along the way.
  bool EndDocument();

  // Fills the next slot with its four fonts (0 normal and 1 bold at size1, 2 normal and 3 bold at
  // size2, in points) and selects it with variant 0. Returns the slot, or -1 when all are taken.
  int AddFont(const QString& family, int size1, int size2);
  void SelectFont(int slot);
  void SelectVariant(int slot, int variant);
  int CurrentSlot() const { return m_currentSlot; }

  // Top in points, bottom in pixels and points (see above), left and right in pixels. y becomes
  // the top margin.
  void SetMargins(int top, int bottom, int left, int right);
  void SetLineSpacing(int points) { m_lineSpacing = points; }
  void SetPageCallback(PageCallback callback) { m_callback = std::move(callback); }
  // Height kept free above the bottom margin on the current page only (cleared by the next page).
  void SetBottomReserve(int pixels) { m_bottomReserve = pixels; }

  void StartPage();
  void EndPage();

  // One line, wrapped into pieces (SplitLine) when wider than the room right of the x offset.
  void PrintLine(int slot, const QString& text, int flags, int xOffset);
  // Every line of a text split at CR LF (a lone LF ends a line too); a line break at the very end
  // adds no empty line. An empty text is one empty line.
  void PrintText(int slot, const QString& text, int flags, int xOffset);
  void BlankLines(int slot, int count);
  // Bold label, then the value right after it (variant 0). Returns x + the label's width.
  int PrintLabelAndValue(int slot, const QString& label, const QString& value, int x);
  // Bold label; a colon at the column (when it is not 0) and the value one "A" further; without a
  // column the value follows the label. Returns where the colon (or value) went.
  int PrintField(int slot, const QString& label, const QString& value, int x, int column);
  // Bold text without advancing; returns its width.
  int PrintCell(int slot, const QString& text, int xOffset);
  // A thin black line across the printable width.
  void Rule();
  // Title line, then the picture at x with the text beside it (one left margin to its right); y
  // ends below the taller of the two.
  void ImageWithText(const QImage& image, QSize printedSize, int slot, const QString& title,
                     const QString& text, int x);
  // The picture with its top-left corner at (left margin + xOffset, y); y does not move.
  void DrawPicture(const QImage& image, QSize printedSize, int xOffset, int y);

  // ---- measures ----
  int PointsToPixels(int points) const;
  // The picture's size on this device: its pixels × the device's pixels per inch ÷ its own.
  QSize PrintedSize(QSize pixels, double pictureDpiX, double pictureDpiY) const;
  int TextWidth(int slot, int variant, const QString& text) const;
  int TextHeight(int slot, int variant) const;
  int LineStep(int slot) const;  // text height of the slot's current font + line spacing

  int PageWidth() const { return m_pageWidth; }
  int PageHeight() const { return m_pageHeight; }
  int LeftMargin() const { return m_left; }
  int RightMargin() const { return m_right; }
  int BottomMargin() const { return m_bottom; }
  int TopPixels() const { return PointsToPixels(m_top); }
  int PrintableWidth() const { return m_pageWidth - m_left - m_right; }
  // Lowest y a printed line may reach on this page: page height − bottom margin (pixels) − reserve.
  int ContentBottom() const { return m_pageHeight - m_bottom - m_bottomReserve; }
  // Lowest y for block layouts: page height − top margin − bottom margin, both read as points.
  int BlockBottom() const { return m_pageHeight - TopPixels() - PointsToPixels(m_bottom); }
  int Y() const { return m_y; }
  void SetY(int y) { m_y = y; }
  int PageNumber() const { return m_pageNumber; }
  bool FooterMode() const { return m_footerMode; }
  // Pages handed to the device so far.
  int DevicePages() const { return m_devicePages; }

  // The painter, with the current page made real, for drawings of the writer's owner.
  QPainter& PagePainter();

 private:
  struct Slot {
    QFont fonts[4];
    std::unique_ptr<QFontMetrics> metrics[4];
    int variant = 0;
  };

  const Slot& SlotAt(int slot) const;
  void EnsurePage();
  void BreakPage();
  void RunCallback(int page, bool header);
  void DrawPiece(const QFont& font, int ascent, int x, const QString& piece);

  QPagedPaintDevice& m_device;
  QPainter m_painter;
  std::vector<Slot> m_slots;
  PageCallback m_callback;
  int m_currentSlot = 0;
  int m_pageWidth = 0, m_pageHeight = 0;
  int m_top = 0, m_bottom = 0, m_left = 0, m_right = 0;
  int m_lineSpacing = 5;
  int m_bottomReserve = 0;
  int m_y = 0;
  int m_pageNumber = 0;
  int m_devicePages = 0;
  bool m_pageOpen = false;
  bool m_pageHasContent = false;
  bool m_footerMode = false;
  bool m_error = false;
};

}  // namespace report
