// The rotation of the log file into the history folder, which processes
// sharing the log folder may attempt at the same time, and which may lie on
// another file system, be full or read-only.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileDevice.h"
#include "TavrelLog.h"

namespace tavrel {

bool TLogFileSink::RotationDue(std::int64_t ASize) const {
  if (ASize <= FTarget.MaxLogFileSize) return false;
  // After a failed rotation the file first grows by another limit, so that
  // a history folder that cannot take it costs one try per limit, not one
  // per line.
  return !(FDevice == FFailedDevice && FInode == FFailedInode && ASize <= FRetryAbove);
}

void TLogFileSink::Rotate() {
  // The log file is locked exclusively while it goes: no process writes to
  // it meanwhile, and of the processes that find it past the limit one moves
  // it and the others find it moved.
  for (;;) {
    LockFile(FHandle, LOCK_EX);
    if (!Moved()) break;
    // Another process has rotated it: the one at its name now is the one to look at.
    FRotated = true;
    CloseFile();
    OpenForLines();
    if (FOnErrorFile || !RotationDue(FSize - FNewHeader)) return;
  }
  // The file may have changed since the size was looked at: the lines
  // before may have gone to a new one that another process made.
  struct stat Info {};
  const std::int64_t Size = ::fstat(FHandle, &Info) == 0 ? Info.st_size : FSize;
  if (!RotationDue(Size)) {
    LockFile(FHandle, LOCK_UN);
    return;
  }
  const std::string HistoryFolder = FFolder + "his/";
  // Where the history folder cannot be made, that is why the move fails.
  const int FolderError = MakeFolders(HistoryFolder);
  if (const int Error = FolderError != 0 ? FolderError : MoveToHistory(); Error == 0) {
    FRotated = true;
  } else {
    // The lines go on into the log file, which is tried again once it has
    // grown by another limit.
    FFailedDevice = FDevice;
    FFailedInode = FInode;
    FRetryAbove = Size + FTarget.MaxLogFileSize;
    if (FRotationFailure.empty()) {
      FRotationFailure = "Cannot move the log file \"" + FLogFileName + "\" into the history folder \"" +
                         HistoryFolder + "\": " + std::strerror(Error);
    }
  }
  CloseFile();  // and with it the lock
  OpenForLines();
}

int TLogFileSink::MoveToHistory() {
  // Never over another history file: a name taken is passed for the next.
  // The processes sharing the folder move it only under the exclusive lock
  // of the log file, which this one holds.
  int Error = EEXIST;
  for (int Attempt = 0; Error == EEXIST && Attempt < 1000; ++Attempt) {
    const std::string History = HistoryFileName();
    Error = MoveFileNoReplaceLocked(FLogFileName, History);
    if (Error != EXDEV) continue;
    // On another file system the file is copied, then removed; should it
    // stay, the copy goes again, as its lines would be in both.
    Error = CopyToNewFile(FHandle, History);
    if (Error == 0 && ::unlink(FLogFileName.c_str()) != 0) {
      Error = errno;
      ::unlink(History.c_str());
    }
  }
  if (Error == 0) ++FLastHistoryCounter;
  return Error;
}

}  // namespace tavrel
