// Where the instances of one user on one display find each other.
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QStringView>

#include <algorithm>

#include <unistd.h>

namespace tavrel {

namespace {

// Keeps the socket's name short; a longer key is cut and ends with a hash of
// the whole, so that no two keys share a name.
constexpr qsizetype cMaxDisplayLength = 40;
constexpr qsizetype cHashLength = 16;

bool Plain(QChar AChar) {
  const char16_t C = AChar.unicode();
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'.' ||
         C == u'-';
}

// ADisplay as a part of a file's name. The usual names keep their plain
// spelling, the colon made "_" (":0" is "_0"). A name that is too long, or
// whose other characters would have to be replaced as well, could then meet
// another one: it is cut and ends with a hash of the whole.
QString NamePart(const QString& ADisplay) {
  QString Part = ADisplay;
  bool Spelled = Part.size() <= cMaxDisplayLength && Part.count(u':') <= 1;
  for (QChar& Char : Part) {
    if (Plain(Char)) continue;
    Spelled = Spelled && Char == u':';
    Char = u'_';
  }
  if (Spelled) return Part;
  const QByteArray Hash = QCryptographicHash::hash(ADisplay.toUtf8(), QCryptographicHash::Sha256).toHex();
  return Part.left(cMaxDisplayLength - cHashLength - 1) + u'-' + QString::fromLatin1(Hash.left(cHashLength));
}

bool AllDigits(QStringView AText) {
  return !AText.isEmpty() && std::all_of(AText.begin(), AText.end(), [](QChar AChar) {
    return AChar >= u'0' && AChar <= u'9';
  });
}

// The X display named by ADisplay ("[protocol/][host]:number[.screen]") as
// its host and number alone, "host:number": ":0", ":0.0", "unix:0" and
// "unix/:0" are one display, and so one instance. No host and "unix" are the
// local connection. Any other host, "localhost" among them, is reached over
// the network and kept apart, even where it leads to the same server; "tcp/"
// before a host names the way a host is reached anyway. A value that names no
// display is kept as it is spelled.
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
  if (Host == u"unix" || Host == u"unix/")
    Host.clear();
  else if (Host.startsWith(u"tcp/") && Host.size() > 4)
    Host.remove(0, 4);
  return Host + u':' + QString::number(Display);
}

}  // namespace

QString SingleInstancePath(const QString& ARuntimeFolder, unsigned AUserID, const QString& ADisplay) {
  if (ARuntimeFolder.isEmpty()) return {};
  return ARuntimeFolder + QStringLiteral("/TavrelClient-") + QString::number(AUserID) + u'-' + NamePart(ADisplay);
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
