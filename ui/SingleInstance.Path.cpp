// Where the instances of one user on one display find each other.
#include "SingleInstance.h"

#include <QStandardPaths>
#include <QStringView>

#include <algorithm>

#include <unistd.h>

namespace tavrel {

namespace {

// Keeps the socket's path within what the system allows for one.
constexpr qsizetype cMaxDisplayLength = 40;

bool AllDigits(QStringView AText) {
  return !AText.isEmpty() && std::all_of(AText.begin(), AText.end(), [](QChar AChar) {
    return AChar >= u'0' && AChar <= u'9';
  });
}

// The X display named by ADisplay ("[host]:number[.screen]") as its host and
// number alone, "host:number": ":0", ":0.0" and "unix:0" are one display, and
// so one instance. No host and "unix" are the local connection. Any other
// host, "localhost" among them, is reached over the network and kept apart,
// even where it leads to the same server. A value that names no display is
// kept as it is spelled.
QString XDisplayKey(const QString& ADisplay) {
  const qsizetype Colon = ADisplay.lastIndexOf(u':');
  if (Colon < 0) return ADisplay;
  const QStringView Rest = QStringView(ADisplay).mid(Colon + 1);
  const qsizetype Dot = Rest.indexOf(u'.');
  const QStringView Number = Dot < 0 ? Rest : Rest.left(Dot);
  bool Valid = false;
  const unsigned Display = AllDigits(Number) ? Number.toUInt(&Valid) : 0;
  if (!Valid || (Dot >= 0 && !AllDigits(Rest.mid(Dot + 1)))) return ADisplay;
  QString Host = ADisplay.left(Colon).toLower();
  if (Host == u"unix") Host.clear();
  return Host + u':' + QString::number(Display);
}

}  // namespace

QString SingleInstancePath(const QString& ARuntimeFolder, unsigned AUserID, const QString& ADisplay) {
  if (ARuntimeFolder.isEmpty()) return {};
  QString Display = ADisplay.left(cMaxDisplayLength);
  for (QChar& Char : Display) {
    const char16_t C = Char.unicode();
    const bool Plain = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
                       C == u'.' || C == u'-';
    if (!Plain) Char = u'_';
  }
  return ARuntimeFolder + QStringLiteral("/TavrelClient-") + QString::number(AUserID) + u'-' + Display;
}

QString SingleInstancePath() {
  // The runtime folder is private to the user (Qt creates a fallback with
  // mode 0700 where the session provides none), so no other user can take
  // the names or talk to the instance.
  QString Display = XDisplayKey(qEnvironmentVariable("DISPLAY"));
  if (Display.isEmpty()) Display = qEnvironmentVariable("WAYLAND_DISPLAY");
  return SingleInstancePath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                            static_cast<unsigned>(geteuid()), Display);
}

}  // namespace tavrel
