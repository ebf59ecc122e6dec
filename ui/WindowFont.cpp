#include "WindowFont.h"

namespace tavrel {

QFont WindowFont(int APixelSize) {
  QFont Result(QStringLiteral("Tahoma"));
  Result.setStyleHint(QFont::SansSerif);
  Result.setPixelSize(APixelSize);
  return Result;
}

}  // namespace tavrel
