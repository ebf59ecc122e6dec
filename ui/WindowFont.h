#pragma once

#include <QFont>

namespace tavrel {

// The window's fonts: Tahoma where it is installed, a sans-serif otherwise.
// The size is in the window's logical pixels.
QFont WindowFont(int APixelSize);

}  // namespace tavrel
