// Sizes every screen shares: a minimum size at which nothing overlaps or is cut off, a size that
// fits the screen the window opens on, room around button captions, and message texts whose long
// paths wrap at their separators.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace screen_size {

// The window's minimum size from its layout. Where word-wrapped texts need more height when the
// window is narrow, the minimum height is what they need at the minimum width, so that no size
// the window can take makes controls overlap.
void SetMinimumFromLayout(QWidget* window);

// Resizes the window to the wanted size, kept within the available area of the screen it opens
// on (its parent's) and not below its minimum size. A window already shown is moved back onto
// the screen when it grew past its edge.
void FitOnScreen(QWidget* window, int width, int height);

// Resizes the window to what it shows: at least the given width (for its texts to wrap in), and the
// height its layout needs at that width; within the screen as FitOnScreen.
void FitToContent(QWidget* window, int width);

// A caption that would fill its button edge to edge gets margins on both sides.
void GiveCaptionRoom(QPushButton* button);

// The form in which a message is displayed: long words made of path parts may wrap after each
// separator ('/', '\'), where a zero-width space is put. Nothing else of the text changes.
QString BreakablePaths(const QString& text);

}  // namespace screen_size
