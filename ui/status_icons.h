// The three status pictures of a signature: approved (green tick), not approved (red cross) and
// neutral (grey clock: waiting, or not valid). Drawn here, so they look the same on every desktop.
#pragma once

#include <QIcon>

#include "document/signature_strip.h"

namespace status_icons {

QIcon Icon(EStripIcon kind);

}  // namespace status_icons
