#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Exception.h"
#include "FileDevice.h"
#include "TavrelLog.h"
#include "TavrelUtils.h"
#include "TextConv.h"

namespace tavrel {

namespace {

// Lines are gathered and written in pieces of about this size.
constexpr std::size_t cWriteChunk = 64 * 1024;

// Why a file cannot be written, beside the errno values: something that is
// no regular file stands at its name.
constexpr int cNotARegularFile = -1;

std::string Describe(int AError) {
  return AError == cNotARegularFile ? "not a regular file" : std::strerror(AError);
}

// Opens AFileName for appending so that nothing waits: a pipe with no reader
// would hold a plain open, as would a full one the first write. Read access
// only to look at the last byte; a file that allows no reading is still
// written. The handle, or -1 with errno set.
int OpenWithoutWaiting(const std::string& AFileName, int AFlags, bool& ACanRead) {
  constexpr int cFlags = O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  ACanRead = true;
  int Handle = ::open(AFileName.c_str(), O_RDWR | cFlags | AFlags, 0644);
  if (Handle < 0 && errno == EACCES) {
    ACanRead = false;
    Handle = ::open(AFileName.c_str(), O_WRONLY | cFlags | AFlags, 0644);
  }
  return Handle;
}

// "yyyy-mm-dd hh:nn:ss" with the given separator between hours, minutes and
// seconds.
std::string FormatDateTime(double ADateTime, char ATimeSeparator) {
  const TDateTimeFields F = DecodeDateTime(ADateTime);
  char Buffer[64];
  const int Length = std::snprintf(Buffer, sizeof(Buffer), "%04d-%02d-%02d %02d%c%02d%c%02d", F.Year, F.Month,
                                   F.Day, F.Hour, ATimeSeparator, F.Minute, ATimeSeparator, F.Second);
  return std::string(Buffer, static_cast<std::size_t>(Length));
}

// AText as the system pads or cuts a column (in UTF-16 code units), in UTF-8.
std::string Column(const std::u16string& AText, std::uint8_t AWidth) { return ToUtf8(PadString(AText, AWidth)); }

std::string FormatUnsigned(const char* AFormat, std::uint32_t AValue) {
  char Buffer[32];
  const int Length = std::snprintf(Buffer, sizeof(Buffer), AFormat, static_cast<unsigned>(AValue));
  return std::string(Buffer, static_cast<std::size_t>(Length));
}

std::string LevelTag(const TLogMessage& AEntry) {
  switch (AEntry.LogLevel()) {
    case llException: return "EXC";
    case llOSError: return "OS  " + FormatUnsigned("%5.5u", static_cast<std::uint32_t>(AEntry.LogCode()));
    case llError: return "ERR " + FormatUnsigned("%5.5u", static_cast<std::uint32_t>(AEntry.LogCode()));
    case llMessage: return "MSG";
    case llDebug: return "DBG MSG";
    case llDevDebug: return "DEV DBG";
    case llNetworkTraffic: return "NETW TRAF";
  }
  return std::string();
}

}  // namespace

void TLogLineFormatter::Append(std::string& AOut, const TLogMessage& AEntry) {
  // The seconds' part and the version column are the same for long runs of
  // lines; each is worked out when it changes.
  const std::int64_t Total = ToMilliSeconds(AEntry.DateTime());
  std::int64_t Second = Total / 1000;
  std::int64_t MilliSecond = Total % 1000;
  if (MilliSecond < 0) {
    MilliSecond += 1000;
    --Second;
  }
  if (!FHaveStamp || Second != FStampSecond) {
    FStamp = FormatDateTime(AEntry.DateTime(), ':');
    FStampSecond = Second;
    FHaveStamp = true;
  }
  if (!FHaveVersion || AEntry.ApplicationVersion() != FVersion) {
    FVersion = AEntry.ApplicationVersion();
    FVersionColumn = Column(FVersion, 12);
    FHaveVersion = true;
  }
  AOut += FStamp;
  const char Milli[5] = {'.', static_cast<char>('0' + MilliSecond / 100), static_cast<char>('0' + MilliSecond / 10 % 10),
                         static_cast<char>('0' + MilliSecond % 10), '|'};
  AOut.append(Milli, sizeof(Milli));
  AOut += FVersionColumn;
  AOut += '|';
  if (AEntry.ThreadID() == 0)
    AOut += "000000";
  else
    AOut += Column(FromUtf8(FormatUnsigned("%6.6u", AEntry.ThreadID())), 6);
  AOut += '|';
  const std::string Tag = LevelTag(AEntry);
  AOut.append(Tag, 0, 9);
  if (Tag.size() < 9) AOut.append(9 - Tag.size(), ' ');
  AOut += "| ";
  AppendUtf8(AOut, AEntry.LogMessage());
  if (AEntry.LogLevel() == llException || AEntry.LogLevel() == llOSError) {
    AOut += '|';
    AppendUtf8(AOut, AEntry.Location());
  }
  if (AEntry.LogLevel() == llException) {
    AOut += '|';
    AppendUtf8(AOut, AEntry.ExClassName());
  }
}

// ---- the file sink ------------------------------------------------------------

TLogFileSink::TLogFileSink(std::shared_ptr<const TLogClock> AClock) : FClock(std::move(AClock)) {}

TLogFileSink::~TLogFileSink() { CloseFile(); }

void TLogFileSink::Begin(const TLogFileTarget& ATarget) {
  CloseFile();
  FTarget = ATarget;
  // Empty stands for the per-user folder, as when the names are worked out: a
  // refresh that fails to save the settings leaves it empty until the next.
  FFolder = PathToBytes(IncludeTrailingPathDelimiter(ATarget.LogFilePath.empty() ? GetTavrelLogPath() : ATarget.LogFilePath));
  FLogFileName = PathToBytes(ATarget.LogFileName);
  // The base name: the log file's name without its folder and extension.
  FBaseName = FLogFileName.substr(FLogFileName.rfind('/') + 1);
  const std::size_t Dot = FBaseName.rfind('.');
  if (Dot != std::string::npos) FBaseName.erase(Dot);
  FErrorFileName = FFolder + FBaseName + "_ERROR.log";
  FFolderMade = false;
  FOnErrorFile = false;
}

void TLogFileSink::Add(std::string_view ALine) {
  if (FHandle < 0) OpenForLines();
  // The size the file has before this line; a new file's header goes with its first line.
  const std::int64_t Size = FSize + static_cast<std::int64_t>(FLineStarts.size() > FPreamble ? FBuffer.size() : 0);
  if (!FOnErrorFile && Size > FTarget.MaxLogFileSize) {
    Flush();
    if (!FOnErrorFile) Rotate();
  }
  FLineStarts.push_back(FBuffer.size());
  FBuffer.append(ALine);
  FBuffer += '\n';
  if (FBuffer.size() >= cWriteChunk) Flush();
}

void TLogFileSink::AddEntry(const TLogMessage& AEntry) {
  FLine.clear();
  FFormatter.Append(FLine, AEntry);
  Add(FLine);
}

void TLogFileSink::End() {
  try {
    Flush();
  } catch (...) {
    CloseFile();
    throw;
  }
  CloseFile();
}

bool TLogFileSink::WriteErrorLine(std::string_view ALine) {
  CloseFile();
  FOnErrorFile = true;
  try {
    Add(ALine);
    End();
    return true;
  } catch (...) {
    CloseFile();
    return false;
  }
}

void TLogFileSink::OpenForLines() {
  if (!FOnErrorFile && Open(FLogFileName) == 0) return;
  FOnErrorFile = true;
  if (const int Error = Open(FErrorFileName)) RaiseNeitherFile(Error);
}

int TLogFileSink::Open(const std::string& AFileName) {
  if (!FFolderMade) FFolderMade = ForceDirectories(FFolder);
  struct stat Info {};
  // What is no regular file is not even opened (opening a device may act).
  if (::stat(AFileName.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) return cNotARegularFile;
  bool CanRead = true;
  const int Handle = OpenWithoutWaiting(AFileName, O_CREAT, CanRead);
  if (Handle < 0) return errno;
  // Checked again on the handle: something else may have been put at the name after the look.
  const int Error = ::fstat(Handle, &Info) != 0 ? errno : S_ISREG(Info.st_mode) ? 0 : cNotARegularFile;
  if (Error != 0) {
    ::close(Handle);
    return Error;
  }
  // A regular file is written as any: a slow disk is waited for.
  const int Flags = ::fcntl(Handle, F_GETFL);
  if (Flags >= 0) ::fcntl(Handle, F_SETFL, Flags & ~O_NONBLOCK);
  FHandle = Handle;
  FSize = Info.st_size;
  FBuffer.clear();
  FLineStarts.clear();
  // A new or empty file begins with its header; one that ends inside a line
  // (a write cut where it could not be taken back) gets a line break first.
  if (FSize == 0) {
    FLineStarts.push_back(0);
    FBuffer = "Log file created " + FormatDateTime(FClock->Now(), ':') + "\n";
  } else if (CanRead) {
    char Last = '\n';
    if (::pread(Handle, &Last, 1, FSize - 1) == 1 && Last != '\n') {
      FLineStarts.push_back(0);
      FBuffer = "\n";
    }
  }
  FPreamble = FLineStarts.size();
  return 0;
}

void TLogFileSink::CloseFile() {
  if (FHandle >= 0) ::close(FHandle);  // what was written stays written, whatever closing reports
  FHandle = -1;
  FBuffer.clear();
  FLineStarts.clear();
  FPreamble = 0;
}

void TLogFileSink::Flush() {
  if (FBuffer.empty()) return;
  std::size_t Written = 0;
  if (WriteAll(FHandle, FBuffer, &Written)) {
    FSize += static_cast<std::int64_t>(Written);
    FBuffer.clear();
    FLineStarts.clear();
    FPreamble = 0;
    return;
  }
  const int Error = errno;
  // The line that was cut is taken back; it and the lines after it are the
  // ones still to write. Should the file keep the cut part, the next opening
  // finds it ending inside a line and starts on a line of its own.
  const auto Cut = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), Written) - 1;
  if (Written > *Cut) {
    [[maybe_unused]] const int Ignored = ::ftruncate(FHandle, FSize + static_cast<std::int64_t>(*Cut));
  }
  const std::size_t First = std::max(static_cast<std::size_t>(Cut - FLineStarts.begin()), FPreamble);
  std::string Rest;
  if (First < FLineStarts.size()) Rest = FBuffer.substr(FLineStarts[First]);
  const std::vector<std::size_t> Starts(FLineStarts.begin() + static_cast<std::ptrdiff_t>(First), FLineStarts.end());
  const std::size_t Offset = First < FLineStarts.size() ? FLineStarts[First] : 0;
  CloseFile();
  if (FOnErrorFile) RaiseNeitherFile(Error);
  // The log file failed: the rest of the batch goes to the error file.
  FOnErrorFile = true;
  if (const int OpenError = Open(FErrorFileName)) RaiseNeitherFile(OpenError);
  const std::size_t Base = FBuffer.size();
  FBuffer += Rest;
  for (std::size_t Start : Starts) FLineStarts.push_back(Base + Start - Offset);
  Flush();
}

void TLogFileSink::Rotate() {
  CloseFile();
  const std::string HistoryFolder = FFolder + "his/";
  ForceDirectories(HistoryFolder);
  std::error_code Error;
  const bool Copied = std::filesystem::copy_file(FLogFileName, HistoryFileName(), std::filesystem::copy_options::none, Error);
  // A failed copy leaves the log file as it is; the rotation is tried again before the next line.
  if (Copied && !Error) ::unlink(FLogFileName.c_str());
  OpenForLines();
}

std::string TLogFileSink::HistoryFileName() {
  // The time of the rotation names the file; a name already taken (a second
  // rotation within the same second) gets a counter that sorts after it.
  const std::string Stem = FFolder + "his/" + FBaseName + "_" + FormatDateTime(FClock->Now(), '_');
  if (Stem != FLastHistoryStem) {
    FLastHistoryStem = Stem;
    FLastHistoryCounter = 0;
  }
  for (;; ++FLastHistoryCounter) {
    std::string Name = Stem;
    if (FLastHistoryCounter > 0) {
      char Counter[16];
      std::snprintf(Counter, sizeof(Counter), "_%06u", FLastHistoryCounter);
      Name += Counter;
    }
    Name += ".log";
    struct stat Info {};
    if (::lstat(Name.c_str(), &Info) != 0) {
      ++FLastHistoryCounter;
      return Name;
    }
  }
}

void TLogFileSink::RaiseNeitherFile(int AError) {
  throw Exception("Cannot write the log line to \"" + FLogFileName + "\" nor to \"" + FErrorFileName +
                  "\": " + Describe(AError));
}

}  // namespace tavrel
