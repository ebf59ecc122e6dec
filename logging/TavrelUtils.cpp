/*
 * Small helpers for the logging code on Linux: scrambling text, naming and versioning the running
 * program, file sizes, padding and trimming text, and per-user folder paths. Program name and
 * version both start from ExecutablePath, which falls back to the /proc/self/exe link when
 * argument 0 cannot be read. Folder paths are only joined strings. Text helpers work on UTF-16
 * code units.
 */
#include "TavrelUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TextConv.h"
#include "UserFunctions.h"

namespace tavrel {

namespace {

// The scrambler's one-byte key.
constexpr std::uint8_t cCryptKey = 0x6D;

char16_t FoldAscii(char16_t AChar) {
  return (AChar >= u'a' && AChar <= u'z') ? static_cast<char16_t>(AChar - (u'a' - u'A')) : AChar;
}

}  // namespace

std::u16string Crypt(const std::u16string& AText) {
  std::u16string Result(AText);
  for (char16_t& Unit : Result)
    Unit = static_cast<char16_t>(static_cast<std::uint8_t>(Unit & 0xFF) ^ cCryptKey);
  return Result;
}

std::u16string GetFileVersionString(const std::u16string& /*AFileName*/) {
  // Linux executables carry no bundle version; the build stamps the
  // project's version in instead.
  return FromUtf8(TAVREL_VERSION);
}

namespace {

// The running executable's real path, for a process whose command line
// cannot be read.
std::string ExecutableFile() {
  // readlink returns a byte count and writes no terminating zero, so the buffer is cut to Length
  // afterwards.
  std::string Path(4096, '\0');
  const ssize_t Length = ::readlink("/proc/self/exe", Path.data(), Path.size());
  if (Length <= 0) return std::string();
  Path.resize(static_cast<std::size_t>(Length));
  // An executable replaced while it runs (an update) keeps its old name.
  const std::string Deleted = " (deleted)";
  // "/opt/app (deleted)" becomes "/opt/app".
  if (Path.size() > Deleted.size() && Path.compare(Path.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
    Path.resize(Path.size() - Deleted.size());
  return Path;
}

// Command-line argument 0, the path by which the program was started (a
// link keeps its own name); a library reads it from the process's command
// line.
std::u16string ExecutablePath() {
  std::ifstream CommandLine("/proc/self/cmdline", std::ios::binary);
  std::string Argument0;
  // Arguments in cmdline are separated by NUL, so reading up to the first NUL yields argument 0.
  if (CommandLine) std::getline(CommandLine, Argument0, '\0');
  if (Argument0.empty()) Argument0 = ExecutableFile();
  return FromUtf8(Argument0);
}

}  // namespace

std::u16string GetApplicationVersionString() { return GetFileVersionString(ExecutablePath()); }

std::u16string ApplicationNameFromPath(const std::u16string& APath) {
  const std::size_t Slash = APath.rfind(u'/');
  std::u16string Name = Slash == std::u16string::npos ? APath : APath.substr(Slash + 1);
  // The dot is searched only after the last slash, so "/a.b/tool.x.y" gives "tool.x" and ".hidden"
  // gives an empty name.
  const std::size_t Dot = Name.rfind(u'.');
  if (Dot != std::u16string::npos) Name.erase(Dot);
  return Name;
}

std::u16string GetApplicationName() { return ApplicationNameFromPath(ExecutablePath()); }

std::int64_t GetFileSize(const std::u16string& AFileName) {
  struct stat Info {};
  // stat follows symbolic links. A failed look-up reports 0, the same as an empty file.
  if (::stat(PathToBytes(AFileName).c_str(), &Info) != 0) return 0;
  return static_cast<std::int64_t>(Info.st_size);
}

std::u16string PadStringWithChar(const std::u16string& AText, char16_t APadChar,
                                 std::uint8_t ALength, bool APadInFront) {
  // For example "abc" with '0', 5 and APadInFront gives "00abc", while "abcdef" with 4 gives
  // "abcd".
  if (AText.size() >= ALength) return AText.substr(0, ALength);
  const std::u16string Pad(ALength - AText.size(), APadChar);
  return APadInFront ? Pad + AText : AText + Pad;
}

std::u16string PadString(const std::u16string& AText, std::uint8_t ALength) {
  return PadStringWithChar(AText, u' ', ALength, false);
}

std::u16string EncapString(const std::u16string& AText, const std::u16string& ADelimiter) {
  return ADelimiter + AText + ADelimiter;
}

std::u16string IncludeTrailingPathDelimiter(const std::u16string& APath) {
  if (!APath.empty() && APath.back() == u'/') return APath;
  return APath + u'/';
}

std::u16string GetTavrelDataPath() {
  return IncludeTrailingPathDelimiter(GetHomeFolder()) + u"tavrel/";
}

std::u16string GetTavrelLogPath() { return GetTavrelDataPath() + u"log/"; }

std::u16string GetTavrelIniPath() { return GetTavrelDataPath() + u"ini/"; }

std::u16string TrimText(std::u16string_view AText) {
  std::size_t First = 0;
  std::size_t Last = AText.size();
  while (First < Last && AText[First] <= u' ') ++First;
  while (Last > First && AText[Last - 1] <= u' ') --Last;
  return std::u16string(AText.substr(First, Last - First));
}

bool SameTextAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
  return true;
}

}  // namespace tavrel
