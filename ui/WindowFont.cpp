/*
 * Builds the window's font at a given pixel size, preferring Tahoma; where no Tahoma family is
 * installed but the file at cWineTahoma exists, that file is registered first; condensed sans
 * families follow as fallbacks.
 */
#include "WindowFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace tavrel {

namespace {

const char* const cWineTahoma = "/usr/share/wine/fonts/tahoma.ttf";

void RegisterTahoma() {
  // Registration is tried once per process; later calls return at once.
  static bool Done = false;
  if (Done) return;
  Done = true;
  if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")) && QFile::exists(QLatin1String(cWineTahoma)))
    QFontDatabase::addApplicationFont(QLatin1String(cWineTahoma));
}

}  // namespace

QFont WindowFont(int APixelSize) {
  RegisterTahoma();
  QFont Result(QStringList{QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                           QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
  Result.setStyleHint(QFont::SansSerif);
  Result.setPixelSize(APixelSize);
  return Result;
}

}  // namespace tavrel
