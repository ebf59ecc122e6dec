/*
 * Holds an INI file in memory as a list of sections, each a list of key lines and plain lines. The
 * constructor reads the raw bytes, refusing anything that is not a regular file and stopping at a
 * size bound, then Load decodes them by byte-order mark and splits them into sections. The Read
 * methods find entries through FindKey, and the Write methods edit or append lines and clear
 * FSaved. Save serializes everything, encodes it with a mark and hands it to ReplaceFile; the
 * destructor calls Save while FSaved is false. TryParseIniInteger is the one integer grammar, used
 * by ReadInteger and exposed for other callers.
 */
#include "TavrelIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "Exception.h"
#include "FileDevice.h"
#include "TavrelUtils.h"
#include "TextConv.h"

namespace tavrel {

namespace {

// An INI file holds a few lines; anything far larger is none, and is not
// taken into memory.
constexpr std::size_t cMaxIniFileBytes = 4u << 20;

std::string ErrorText(const std::string& AWhat, const std::u16string& AFileName, int AErrno) {
  return AWhat + " \"" + ToUtf8(AFileName) + "\": " + std::strerror(AErrno);
}

// Strict decoding: a malformed sequence makes the whole file unreadable
// rather than silently changing its values.
std::u16string DecodeUtf8Strict(const std::string& ABytes, std::size_t AStart,
                                const std::u16string& AFileName) {
  // AStart skips the 3-byte UTF-8 mark, or is 0 when there is none; FromUtf8Strict yields no value
  // on any malformed sequence.
  std::optional<std::u16string> Text = FromUtf8Strict(std::string_view(ABytes).substr(AStart));
  if (!Text) throw Exception("Invalid UTF-8 text in \"" + ToUtf8(AFileName) + "\"");
  return std::move(*Text);
}

std::u16string DecodeUtf16(const std::string& ABytes, bool ABigEndian,
                           const std::u16string& AFileName) {
  // Called only after a 2-byte mark matched, so the size is at least 2 and the subtraction cannot
  // wrap; an odd count of payload bytes is refused.
  if ((ABytes.size() - 2) % 2 != 0)
    throw Exception("Invalid UTF-16 text in \"" + ToUtf8(AFileName) + "\"");
  std::u16string Result;
  Result.reserve((ABytes.size() - 2) / 2);
  for (std::size_t i = 2; i + 1 < ABytes.size(); i += 2) {
    const auto B0 = static_cast<std::uint8_t>(ABytes[i]);
    const auto B1 = static_cast<std::uint8_t>(ABytes[i + 1]);
    // With bytes 0x00 0x41, big-endian gives (0x00 << 8) | 0x41 = 0x0041, while little-endian
    // takes the second byte as the high one, giving 0x4100.
    Result += static_cast<char16_t>(ABigEndian ? (B0 << 8) | B1 : (B1 << 8) | B0);
  }
  // Surrogates come only in pairs, high before low.
  for (std::size_t i = 0; i < Result.size(); ++i) {
    const char16_t Unit = Result[i];
    const bool High = Unit >= 0xD800 && Unit <= 0xDBFF;
    const bool Low = Unit >= 0xDC00 && Unit <= 0xDFFF;
    // A high unit followed by a low one is a pair and both are stepped over. For example, D83D
    // DE00 passes, while DE00 alone, D83D at the end or DE00 before D83D raises.
    if (High && i + 1 < Result.size() && Result[i + 1] >= 0xDC00 && Result[i + 1] <= 0xDFFF) {
      ++i;
    } else if (High || Low) {
      throw Exception("Invalid UTF-16 text in \"" + ToUtf8(AFileName) + "\"");
    }
  }
  return Result;
}

bool StartsWith(const std::string& ABytes, std::initializer_list<std::uint8_t> APrefix) {
  // An input shorter than the mark never matches, so an empty file falls through to plain UTF-8.
  if (ABytes.size() < APrefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t Byte : APrefix)
    if (static_cast<std::uint8_t>(ABytes[i++]) != Byte) return false;
  return true;
}

int HexDigit(char16_t AChar) {
  if (AChar >= u'0' && AChar <= u'9') return AChar - u'0';
  if (AChar >= u'a' && AChar <= u'f') return AChar - u'a' + 10;
  if (AChar >= u'A' && AChar <= u'F') return AChar - u'A' + 10;
  return -1;
}

[[noreturn]] void RaiseNotARegularFile(const std::u16string& AFileName) {
  throw Exception("Cannot open \"" + ToUtf8(AFileName) + "\": not a regular file");
}

}  // namespace

bool TryParseIniInteger(const std::u16string& AValue, std::int32_t& AResult) {
  std::size_t Start = 0;
  // "$" needs at least one digit after it and "0x" likewise. A bare "$" or "0x" falls through to
  // the decimal branch and fails on its first character.
  if (AValue.size() > 1 && AValue[0] == u'$') {
    Start = 1;
  } else if (AValue.size() > 2 && AValue[0] == u'0' && (AValue[1] == u'x' || AValue[1] == u'X')) {
    Start = 2;
  }
  if (Start > 0) {
    // At most 32 bits, taken as the bit pattern of a signed number.
    std::uint64_t Value = 0;
    for (std::size_t i = Start; i < AValue.size(); ++i) {
      const int Digit = HexDigit(AValue[i]);
      if (Digit < 0) return false;
      Value = Value * 16 + static_cast<std::uint64_t>(Digit);
      // Checking after every digit keeps the 64-bit value small: the largest step is 0xFFFFFFFF *
      // 16 + 15, which still fits.
      if (Value > 0xFFFFFFFFull) return false;
    }
    // The 32 bits are reinterpreted, so "$FFFFFFFF" gives -1 and "0x80000000" gives -2147483648.
    AResult = static_cast<std::int32_t>(static_cast<std::uint32_t>(Value));
    return true;
  }
  std::size_t i = 0;
  bool Negative = false;
  if (i < AValue.size() && (AValue[i] == u'+' || AValue[i] == u'-')) Negative = AValue[i++] == u'-';
  // An empty value or a lone sign is no number.
  if (i >= AValue.size()) return false;
  std::int64_t Value = 0;
  for (; i < AValue.size(); ++i) {
    if (AValue[i] < u'0' || AValue[i] > u'9') return false;
    Value = Value * 10 + (AValue[i] - u'0');
    // The bound is one above int32 max, so "-2147483648" parses; "2147483648" passes here and is
    // then refused below.
    if (Value > 2147483648LL) return false;
  }
  if (Negative) Value = -Value;
  if (Value > std::numeric_limits<std::int32_t>::max()) return false;
  AResult = static_cast<std::int32_t>(Value);
  return true;
}

TTavrelIniFile::TTavrelIniFile(const std::u16string& AFileName) : FFileName(AFileName) {
  const std::string Path = PathToBytes(AFileName);
  // Only a regular file is a settings file: a pipe would hold the open or the
  // reads for a writer, a device would be read without end. What is none is
  // not even opened (opening a device may act), and is looked at again on
  // the handle, as something else may be put at the name meanwhile.
  struct stat Info {};
  // The stat check comes before open so that a device or FIFO is never opened at all.
  if (::stat(Path.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) RaiseNotARegularFile(AFileName);
  // O_NONBLOCK keeps the open from waiting on a FIFO that replaced the file after the stat.
  const int Handle = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Handle < 0) {
    if (errno == ENOENT) return;  // a missing file counts as an empty one
    throw Exception(ErrorText("Cannot open", AFileName, errno));
  }
  // fstat re-checks the object actually opened; errno is saved before close can change it.
  const int StatError = ::fstat(Handle, &Info) != 0 ? errno : 0;
  if (StatError != 0 || !S_ISREG(Info.st_mode)) {
    ::close(Handle);
    if (StatError != 0) throw Exception(ErrorText("Cannot open", AFileName, StatError));
    RaiseNotARegularFile(AFileName);
  }
  std::string Bytes;
  char Buffer[8192];
  for (;;) {
    const ssize_t Count = ::read(Handle, Buffer, sizeof(Buffer));
    if (Count < 0 && errno == EINTR) continue;
    // Its size is not trusted (files of /proc tell 0): the reading stops past the bound.
    const int Error = Count < 0 ? errno : Bytes.size() + static_cast<std::size_t>(Count) > cMaxIniFileBytes ? EFBIG : 0;
    if (Error != 0) {
      ::close(Handle);
      throw Exception(ErrorText("Cannot read", AFileName, Error));
    }
    if (Count == 0) break;
    Bytes.append(Buffer, static_cast<std::size_t>(Count));
  }
  ::close(Handle);
  // Load runs only when a file was read; a missing file leaves FSections empty and FEncoding
  // UTF-8.
  Load(Bytes);
}

TTavrelIniFile::~TTavrelIniFile() {
  // FSaved starts false, so an instance that was opened and never written still writes its content
  // back here.
  if (FSaved) return;
  try {
    Save();
  } catch (...) {
    // Only Save reports a failed write-back; a destructor must not raise.
  }
}

void TTavrelIniFile::Load(const std::string& ABytes) {
  std::u16string Text;
  // The UTF-8 mark is tested first, then FF FE and FE FF. Text with no mark is decoded as UTF-8
  // from byte 0, and Save will later add a mark.
  if (StartsWith(ABytes, {0xEF, 0xBB, 0xBF})) {
    FEncoding = TEncoding::Utf8;
    Text = DecodeUtf8Strict(ABytes, 3, FFileName);
  } else if (StartsWith(ABytes, {0xFF, 0xFE})) {
    FEncoding = TEncoding::Utf16LE;
    Text = DecodeUtf16(ABytes, false, FFileName);
  } else if (StartsWith(ABytes, {0xFE, 0xFF})) {
    FEncoding = TEncoding::Utf16BE;
    Text = DecodeUtf16(ABytes, true, FFileName);
  } else {
    FEncoding = TEncoding::Utf8;
    Text = DecodeUtf8Strict(ABytes, 0, FFileName);
  }

  TSection* Current = nullptr;
  std::size_t Pos = 0;
  // The loop runs once more for the text after the last line end, which may be empty. Pos ends at
  // Text.size() + 1, and that stops the loop.
  while (Pos <= Text.size()) {
    // Lines end with LF, CR LF or a lone CR.
    std::size_t End = Text.find_first_of(u"\r\n", Pos);
    if (End == std::u16string::npos) End = Text.size();
    const std::u16string Line = TrimText(Text.substr(Pos, End - Pos));
    // For a CR LF ending, End moves onto the LF so that both are skipped. In "a\r\nb", End goes
    // from 1 to 2 and the next line starts at 3.
    if (End < Text.size() && Text[End] == u'\r' && End + 1 < Text.size() && Text[End + 1] == u'\n')
      ++End;
    Pos = End + 1;

    // Blank lines and ';' comments are not stored, so Save does not write them back.
    if (Line.empty() || Line[0] == u';') continue;
    if (Line.size() >= 2 && Line.front() == u'[' && Line.back() == u']') {
      const std::u16string Name = TrimText(Line.substr(1, Line.size() - 2));
      Current = nullptr;
      for (TSection& Section : FSections)
        if (SameTextAscii(Section.Name, Name)) Current = &Section;
      if (Current == nullptr) {
        FSections.push_back(TSection{Name, {}});
        Current = &FSections.back();
      }
      continue;
    }
    // Lines before the first header are dropped as well.
    if (Current == nullptr) continue;  // before the first section header
    TLine Entry;
    // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c"; a line without
    // '=' keeps its trimmed text.
    const std::size_t Equals = Line.find(u'=');
    if (Equals == std::u16string::npos) {
      Entry.Text = Line;
    } else {
      Entry.IsKey = true;
      Entry.Key = TrimText(Line.substr(0, Equals));
      Entry.Value = TrimText(Line.substr(Equals + 1));
    }
    Current->Lines.push_back(std::move(Entry));
  }
}

const TTavrelIniFile::TSection* TTavrelIniFile::FindSection(const std::u16string& ASection) const {
  for (const TSection& Section : FSections)
    if (SameTextAscii(Section.Name, ASection)) return &Section;
  return nullptr;
}

const TTavrelIniFile::TLine* TTavrelIniFile::FindKey(const std::u16string& ASection,
                                                     const std::u16string& AIdent) const {
  const TSection* Section = FindSection(ASection);
  if (Section == nullptr) return nullptr;
  for (const TLine& Line : Section->Lines)
    if (Line.IsKey && SameTextAscii(Line.Key, AIdent)) return &Line;
  return nullptr;
}

bool TTavrelIniFile::SectionExists(const std::u16string& ASection) const {
  return FindSection(ASection) != nullptr;
}

bool TTavrelIniFile::ValueExists(const std::u16string& ASection,
                                 const std::u16string& AIdent) const {
  return FindKey(ASection, AIdent) != nullptr;
}

std::u16string TTavrelIniFile::ReadString(const std::u16string& ASection,
                                          const std::u16string& AIdent,
                                          const std::u16string& ADefault) const {
  const TLine* Line = FindKey(ASection, AIdent);
  return Line ? Line->Value : ADefault;
}

std::int32_t TTavrelIniFile::ReadInteger(const std::u16string& ASection,
                                         const std::u16string& AIdent,
                                         std::int32_t ADefault) const {
  const TLine* Line = FindKey(ASection, AIdent);
  std::int32_t Value;
  // A value that does not parse yields ADefault, the same as a missing key.
  if (Line == nullptr || !TryParseIniInteger(Line->Value, Value)) return ADefault;
  return Value;
}

bool TTavrelIniFile::ReadBool(const std::u16string& ASection, const std::u16string& AIdent,
                              bool ADefault) const {
  // "yes" does not parse as an integer, so it gives ADefault; "2" gives true.
  return ReadInteger(ASection, AIdent, ADefault ? 1 : 0) != 0;
}

void TTavrelIniFile::WriteString(const std::u16string& ASection, const std::u16string& AIdent,
                                 const std::u16string& AValue) {
  FSaved = false;
  TSection* Section = nullptr;
  for (TSection& Candidate : FSections)
    if (Section == nullptr && SameTextAscii(Candidate.Name, ASection)) Section = &Candidate;
  if (Section == nullptr) {
    FSections.push_back(TSection{ASection, {}});
    Section = &FSections.back();
  }
  for (TLine& Line : Section->Lines) {
    if (Line.IsKey && SameTextAscii(Line.Key, AIdent)) {
      // The key takes the caller's spelling, so writing "Port" over "port" changes the stored
      // name.
      Line.Key = AIdent;
      Line.Value = AValue;
      return;
    }
  }
  TLine Line;
  Line.IsKey = true;
  Line.Key = AIdent;
  Line.Value = AValue;
  Section->Lines.push_back(std::move(Line));
}

void TTavrelIniFile::WriteInteger(const std::u16string& ASection, const std::u16string& AIdent,
                                  std::int32_t AValue) {
  // Decimal from to_string always reads back through TryParseIniInteger.
  WriteString(ASection, AIdent, FromUtf8(std::to_string(AValue)));
}

void TTavrelIniFile::WriteBool(const std::u16string& ASection, const std::u16string& AIdent,
                               bool AValue) {
  WriteString(ASection, AIdent, AValue ? u"1" : u"0");
}

void TTavrelIniFile::Save() {
  std::u16string Text;
  for (const TSection& Section : FSections) {
    // Each section is written as its header, its lines and then a blank line, with LF endings
    // whatever the file used before.
    Text += u"[" + Section.Name + u"]\n";
    for (const TLine& Line : Section.Lines)
      Text += (Line.IsKey ? Line.Key + u"=" + Line.Value : Line.Text) + u"\n";
    Text += u"\n";
  }

  std::string Bytes;
  switch (FEncoding) {
    case TEncoding::Utf8:
      Bytes = "\xEF\xBB\xBF" + ToUtf8(Text);
      break;
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: {
      const bool Big = FEncoding == TEncoding::Utf16BE;
      Bytes = Big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
      for (char16_t Unit : Text) {
        // Each unit is split into two bytes, high byte first for big-endian. For example, 0x00E9
        // becomes E9 00 in little-endian.
        const char High = static_cast<char>(Unit >> 8);
        const char Low = static_cast<char>(Unit & 0xFF);
        Bytes += Big ? High : Low;
        Bytes += Big ? Low : High;
      }
      break;
    }
  }

  // The old file stays whole until the new one is complete on disk.
  const std::string Path = PathToBytes(FFileName);
  // Without this check, ReplaceFile's rename would replace a read-only file, because a rename
  // needs write access to the folder only; the errno comes from the failing access call.
  if (::access(Path.c_str(), F_OK) == 0 && ::access(Path.c_str(), W_OK) != 0)
    throw Exception(ErrorText("Cannot write", FFileName, errno));  // protected by its owner
  ReplaceFile(Path, Bytes);
  // FSaved is set only after ReplaceFile returns. If it raises, FSaved stays false and the
  // destructor tries to save again.
  FSaved = true;
}

}  // namespace tavrel
