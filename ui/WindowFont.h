#pragma once

#include <QFont>

namespace tavrel {

// The window's fonts: Tahoma; where it is not installed, the metric-compatible
// Tahoma that Wine ships (registered on first use), then a narrow sans-serif.
// The size is in the window's logical pixels.
QFont WindowFont(int APixelSize);

}  // namespace tavrel
