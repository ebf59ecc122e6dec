#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
// no regular file stands at its name, or its folder could not be made.
constexpr int cNotARegularFile = -1;
constexpr int cFolderNotMade = -2;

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

// The first line of a new log or error file.
std::string HeaderLine(double ANow) { return "Log file created " + FormatDateTime(ANow, ':') + "\n"; }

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
  FFolderError = 0;
  FLinesWritten = 0;
  FOnErrorFile = false;
  FRotated = false;
  FRotationFailure.clear();
}

void TLogFileSink::Add(std::string_view ALine) {
  if (FHandle < 0) OpenForLines();
  // The size the file has before this line; a new file's header goes with its first line.
  const std::int64_t Size = FSize - FNewHeader +
                            static_cast<std::int64_t>(FLineStarts.size() > FPreamble ? FBuffer.size() : 0);
  if (!FOnErrorFile && RotationDue(Size)) {
    Flush();
    if (!FOnErrorFile) Rotate();
  }
  FNewHeader = 0;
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
  if (!FFolderMade) {
    FFolderError = MakeFolders(FFolder, &FFailedFolder);
    FFolderMade = FFolderError == 0;
  }
  struct stat Info {};
  bool CanRead = true;
  int Handle = -1;
  int Error = ENOENT;
  FNewHeader = 0;
  // A file that is moved away between its making and its opening (by
  // another process's rotation) is made again, a few times.
  for (int Attempt = 0; Handle < 0 && Error == ENOENT && Attempt < 10; ++Attempt) {
    // What is no regular file is not even opened (opening a device may act).
    if (::stat(AFileName.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) return cNotARegularFile;
    Handle = OpenWithoutWaiting(AFileName, 0, CanRead);
    if (Handle >= 0) break;
    Error = errno;
    if (Error != ENOENT) break;
    // A new file comes with its header in one step, so that another process
    // writing the same folder never finds it empty and gives it a second one.
    const std::string Header = HeaderLine(FClock->Now());
    const int Making = CreateFileNoReplace(AFileName, Header);
    FNewHeader = Making == 0 ? static_cast<std::int64_t>(Header.size()) : 0;
    // A disk without room for the header would keep an empty file without
    // it: nothing is made then.
    if (Making == ENOSPC || Making == EDQUOT) return Making;
    // Where that cannot be done otherwise, it is made empty and gets its
    // header below; a name taken meanwhile is opened as it is.
    if (Making != 0 && Making != EEXIST) {
      Handle = OpenWithoutWaiting(AFileName, O_CREAT, CanRead);
      Error = errno;
    }
  }
  // A file is missing where its folder could not be made: why that failed is what stopped it.
  if (Handle < 0) return FFolderError != 0 && (Error == ENOENT || Error == ENOTDIR) ? cFolderNotMade : Error;
  // Checked again on the handle: something else may have been put at the name after the look.
  Error = ::fstat(Handle, &Info) != 0 ? errno : S_ISREG(Info.st_mode) ? 0 : cNotARegularFile;
  if (Error != 0) {
    ::close(Handle);
    return Error;
  }
  // A regular file is written as any: a slow disk is waited for.
  const int Flags = ::fcntl(Handle, F_GETFL);
  if (Flags >= 0) ::fcntl(Handle, F_SETFL, Flags & ~O_NONBLOCK);
  FHandle = Handle;
  FDevice = Info.st_dev;
  FInode = Info.st_ino;
  FSize = Info.st_size;
  FBuffer.clear();
  FLineStarts.clear();
  // An empty file begins with its header; one that ends inside a line (a
  // write cut where it could not be taken back) gets a line break first.
  if (FSize == 0) {
    FLineStarts.push_back(0);
    FBuffer = HeaderLine(FClock->Now());
  } else if (CanRead) {
    char Last = '\n';
    if (::pread(Handle, &Last, 1, FSize - 1) == 1 && Last != '\n') {
      FLineStarts.push_back(0);
      // Appended to the empty buffer: assigning the literal draws a false
      // -Wrestrict from GCC 12 at -O3, and warnings are errors.
      FBuffer += '\n';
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
  // Another process writing the same folder may have rotated the file since
  // it was opened; the lines go to the one at its name now. The look and the
  // write happen under a shared lock of the file, which a rotation holds
  // exclusively: no line reaches a file that has gone into the history
  // folder, or is being copied there.
  // A file found empty gets its header from the process that writes to it
  // first, under the exclusive lock; should another have written since, the
  // header is left out. Where the file system cannot make a file with its
  // header in one step, several processes may find it empty.
  const auto HeaderDue = [this] { return FSize == 0 && FPreamble > 0; };
  while (!FOnErrorFile) {
    LockFile(FHandle, HeaderDue() ? LOCK_EX : LOCK_SH);
    if (!Moved()) break;
    ReopenWithLines(0);
  }
  if (!FOnErrorFile && HeaderDue()) {
    struct stat Info {};
    if (::fstat(FHandle, &Info) == 0 && Info.st_size > 0) DropPreamble(Info.st_size);
  }
  std::size_t Written = 0;
  if (WriteAll(FHandle, FBuffer, &Written)) {
    // The size with what others have appended, for the next rotation.
    struct stat Info {};
    FSize = ::fstat(FHandle, &Info) == 0 ? Info.st_size : FSize + static_cast<std::int64_t>(Written);
    if (!FOnErrorFile) LockFile(FHandle, LOCK_UN);
    FLinesWritten += FLineStarts.size() - FPreamble;
    FBuffer.clear();
    FLineStarts.clear();
    FPreamble = 0;
    return;
  }
  const int Error = errno;
  // The line that was cut is taken back, unless others have written after
  // it; it and the lines after it are the ones still to write. Should the
  // file keep the cut part, the next opening finds it ending inside a line
  // and starts on a line of its own.
  const auto Cut = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), Written) - 1;
  const std::size_t Whole = static_cast<std::size_t>(Cut - FLineStarts.begin());
  if (Whole > FPreamble) FLinesWritten += Whole - FPreamble;
  struct stat Info {};
  if (Written > *Cut && ::fstat(FHandle, &Info) == 0 &&
      Info.st_size == FSize + static_cast<std::int64_t>(Written)) {
    [[maybe_unused]] const int Ignored = ::ftruncate(FHandle, FSize + static_cast<std::int64_t>(*Cut));
  }
  if (FOnErrorFile) {
    CloseFile();
    RaiseNeitherFile(Error);
  }
  // The log file failed: the rest of the batch goes to the error file.
  FOnErrorFile = true;
  ReopenWithLines(Whole);
  Flush();
}

void TLogFileSink::DropPreamble(std::int64_t ASize) {
  const std::size_t End = FPreamble < FLineStarts.size() ? FLineStarts[FPreamble] : FBuffer.size();
  FBuffer.erase(0, End);
  FLineStarts.erase(FLineStarts.begin(), FLineStarts.begin() + static_cast<std::ptrdiff_t>(FPreamble));
  for (std::size_t& Start : FLineStarts) Start -= End;
  FPreamble = 0;
  FSize = ASize;
}

bool TLogFileSink::Moved() const {
  struct stat Info {};
  return ::stat(FLogFileName.c_str(), &Info) != 0 || Info.st_dev != FDevice || Info.st_ino != FInode;
}

void TLogFileSink::ReopenWithLines(std::size_t AFirst) {
  // The open file's own leading lines (header, line break) stay behind.
  const std::size_t First = std::max(AFirst, FPreamble);
  std::string Rest;
  std::vector<std::size_t> Starts;
  if (First < FLineStarts.size()) {
    const std::size_t Offset = FLineStarts[First];
    Rest = FBuffer.substr(Offset);
    for (std::size_t i = First; i < FLineStarts.size(); ++i) Starts.push_back(FLineStarts[i] - Offset);
  }
  CloseFile();
  OpenForLines();
  const std::size_t Base = FBuffer.size();
  FBuffer += Rest;
  for (std::size_t Start : Starts) FLineStarts.push_back(Base + Start);
}

std::string TLogFileSink::HistoryFileName() {
  // The time of the rotation names the file; a name already taken (a second
  // rotation within the same second) gets a counter that sorts after it. The
  // counter passes only names that are taken, so that a process sharing the
  // folder never finds a lower one free later: the names sort in the order
  // of the rotations.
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
    if (::lstat(Name.c_str(), &Info) != 0) return Name;
  }
}

void TLogFileSink::RaiseNeitherFile(int AError) {
  const std::string Reason =
      AError == cNotARegularFile ? "not a regular file"
      : AError == cFolderNotMade ? "cannot create the folder \"" + FFailedFolder + "\": " + std::strerror(FFolderError)
                                 : std::strerror(AError);
  throw Exception("Cannot write the log line to \"" + FLogFileName + "\" nor to \"" + FErrorFileName + "\": " + Reason);
}

}  // namespace tavrel
