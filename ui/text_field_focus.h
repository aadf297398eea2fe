// A text field that scrolls makes its viewport a focus proxy of itself, so that to a screen reader
// the viewport, a filler without a name, holds the focus along with the field. Fields drop that
// link: the named field alone holds the focus. A click on the text still focuses the field, the
// nearest widget under the pointer that takes the focus.
#pragma once

#include <QAbstractScrollArea>

inline void FocusOnTheFieldAlone(QAbstractScrollArea* field) { field->viewport()->setFocusProxy(nullptr); }
