// The instance keeps its files: a cleaner of temporary files may remove the
// socket, the lock file or the folder that holds them while it runs.
#include "SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {

namespace {

// How often the instance looks at its files. A later start waits up to 20 s
// for an answer, and two names looked at every few seconds keep the idle
// program's wake-ups where they are (the window's timers wake it more often).
constexpr std::chrono::milliseconds cFileCheckInterval{3000};
// How soon a failed listener is tried again.
constexpr std::chrono::milliseconds cReopenDelay{500};

}  // namespace

TSingleInstance::TFileId TSingleInstance::FileIdOf(int AFd) {
  struct stat Status {};
  return fstat(AFd, &Status) == 0 ? TFileId{Status.st_dev, Status.st_ino} : TFileId{};
}

TSingleInstance::TFileId TSingleInstance::FileIdAt(const QByteArray& AName) {
  struct stat Status {};
  return lstat(AName.constData(), &Status) == 0 ? TFileId{Status.st_dev, Status.st_ino} : TFileId{};
}

bool TSingleInstance::Holds(const QByteArray& AName, const TFileId& AId) {
  return AId.Inode != 0 && FileIdAt(AName) == AId;
}

void TSingleInstance::StartKeepingFiles() {
  FFileCheck = std::make_unique<QTimer>();
  connect(FFileCheck.get(), &QTimer::timeout, this, &TSingleInstance::KeepFiles);
  FFileCheck->start(cFileCheckInterval);
}

void TSingleInstance::KeepFiles() {
  // A failed listener is being opened again meanwhile.
  if (FListenFd < 0) return;
  switch (KeepLock()) {
    case lsHeld:
      break;
    case lsTaken:
      // A start that took the new lock asks this socket before it takes
      // over, and may wait for the answer; it is the instance only once it
      // has put its own socket in this one's place.
      if (Holds(QFile::encodeName(FPath), FSocketId)) return;
      LeavePath();
      return;
    case lsFailed:
      // Keeps serving with what it has, and looks again next time.
      return;
  }
  if (Holds(QFile::encodeName(FPath), FSocketId)) return;
  CloseListener();
  ReopenListener();
}

TSingleInstance::TLockState TSingleInstance::KeepLock() {
  const QByteArray Name = LockName();
  if (Holds(Name, FLockId)) return lsHeld;
  // The lock file was removed: a start now would make a new one and take its
  // lock. Whoever takes the new lock first is the instance.
  int Fd = OpenLockFile(Name);
  if (Fd < 0 && errno == ENOENT && MakeFolder()) Fd = OpenLockFile(Name);
  if (Fd < 0) return lsFailed;
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const bool Taken = errno == EWOULDBLOCK;
    close(Fd);
    return Taken ? lsTaken : lsFailed;
  }
  close(FLockFd);
  FLockFd = Fd;
  FLockId = FileIdOf(Fd);
  return lsHeld;
}

bool TSingleInstance::MakeFolder() const {
  // Made again as Qt makes the runtime folder where the session has none: the
  // user's alone. A folder that someone else made under its name meanwhile is
  // not used.
  const QByteArray Folder = QFile::encodeName(QFileInfo(FPath).path());
  if (mkdir(Folder.constData(), S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat Status {};
  return lstat(Folder.constData(), &Status) == 0 && S_ISDIR(Status.st_mode) && Status.st_uid == geteuid() &&
         (Status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

void TSingleInstance::ReopenListener() {
  if (!FRequests || FListenFd >= 0) return;
  switch (KeepLock()) {
    case lsHeld:
      if (OpenListener().isEmpty()) return;
      break;
    case lsTaken:
      LeavePath();
      return;
    case lsFailed:
      break;
  }
  ReopenListenerLater();
}

void TSingleInstance::ReopenListenerLater() {
  QTimer::singleShot(cReopenDelay, this, &TSingleInstance::ReopenListener);
}

void TSingleInstance::LeavePath() {
  // Another start found no lock file, made a new one and took its lock: it is
  // the instance now, and later starts find it. Two programs run until one
  // ends, but this one no longer answers and leaves the other's socket alone.
  CloseListener();
  FFileCheck->stop();
  FRequests.reset();
  close(FLockFd);
  FLockFd = -1;
}

}  // namespace tavrel
