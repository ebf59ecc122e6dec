#include "FileDevice.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Exception.h"

namespace tavrel {

namespace {

TFileDevice GSystemDevice;
std::atomic<TFileDevice*> GDevice{&GSystemDevice};
std::atomic<unsigned> GReplaceCounter{0};

[[noreturn]] void RaiseWriteError(const std::string& APath, int AErrno) {
  throw Exception("Cannot write \"" + APath + "\": " + std::strerror(AErrno));
}

std::string FolderOf(const std::string& APath) {
  const std::size_t Slash = APath.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : APath.substr(0, Slash);
}

// A new file beside APath, under a name of its own per attempt (returned in
// ATemporary); its handle, or -1 with errno set. The mode asked for is
// narrowed by the umask, as for any new file.
int CreateBeside(const std::string& APath, std::string& ATemporary) {
  int Handle = -1;
  for (int Attempt = 0; Handle < 0 && Attempt < 100; ++Attempt) {
    ATemporary = APath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++GReplaceCounter);
    Handle = ::open(ATemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Handle < 0 && errno != EEXIST) break;
  }
  return Handle;
}

// A new file without a name in the folder AFolder, which LinkNameless names
// once it is ready; -1 with errno set, EOPNOTSUPP (or the like) where the
// file system cannot make one.
int CreateNameless(const std::string& AFolder) {
  return FileDevice().OpenNameless(AFolder.c_str(), O_WRONLY | O_CLOEXEC, 0644);
}

bool NamelessUnsupported(int AError) { return AError == EOPNOTSUPP || AError == EISDIR || AError == EINVAL; }

// Gives the nameless file AHandle the name APath, never replacing a file of
// that name. 0, or the errno of the link that failed (EEXIST when the name is
// taken).
int LinkNameless(int AHandle, const std::string& APath) {
  TFileDevice& Device = FileDevice();
  const std::string Self = "/proc/self/fd/" + std::to_string(AHandle);
  if (Device.Link(AT_FDCWD, Self.c_str(), AT_FDCWD, APath.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // Any error but a missing /proc is the link's own (a full disk, a name
  // taken): the second way would only hide it behind its own ENOENT.
  if (errno != ENOENT) return errno;
  // Without /proc: straight from the handle, which the system allows to
  // privileged processes only.
  if (Device.Link(AHandle, "", AT_FDCWD, APath.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// Whether AError of a link says that the file system makes no hard links.
bool LinksUnsupported(int AError) { return AError == EPERM || AError == EOPNOTSUPP || AError == ENOSYS; }

// MoveFileNoReplace; ANoWay tells where it failed because the file system
// can neither rename without replacing nor link.
int MoveWithoutReplacing(const std::string& AFrom, const std::string& ATo, bool& ANoWay) {
  ANoWay = false;
  TFileDevice& Device = FileDevice();
  if (Device.RenameNoReplace(AFrom.c_str(), ATo.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing: a second name, which
  // link gives only when it is free, then the old one goes.
  if (Device.Link(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), 0) != 0) {
    const int Error = errno;
    ANoWay = LinksUnsupported(Error);
    return Error;
  }
  if (::unlink(AFrom.c_str()) != 0) {
    const int Error = errno;
    ::unlink(ATo.c_str());
    return Error;
  }
  return 0;
}

// Flushes the folder AFolder itself, so that names made or removed in it
// reach the disk.
void SyncFolder(const std::string& AFolder) {
  const int Folder = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Folder >= 0) {
    ::fsync(Folder);
    ::close(Folder);
  }
}

}  // namespace

ssize_t TFileDevice::Write(int AHandle, const void* AData, std::size_t ACount) {
  return ::write(AHandle, AData, ACount);
}

int TFileDevice::Sync(int AHandle) { return ::fsync(AHandle); }

int TFileDevice::OpenNameless(const char* AFolder, int AFlags, mode_t AMode) {
  return ::open(AFolder, O_TMPFILE | AFlags, AMode);
}

int TFileDevice::RenameNoReplace(const char* AFrom, const char* ATo) {
  return ::renameat2(AT_FDCWD, AFrom, AT_FDCWD, ATo, RENAME_NOREPLACE);
}

int TFileDevice::Link(int AFromFolder, const char* AFrom, int AToFolder, const char* ATo, int AFlags) {
  return ::linkat(AFromFolder, AFrom, AToFolder, ATo, AFlags);
}

TFileDevice& FileDevice() { return *GDevice.load(std::memory_order_acquire); }

void SetFileDevice(TFileDevice* ADevice) {
  GDevice.store(ADevice ? ADevice : &GSystemDevice, std::memory_order_release);
}

bool WriteAll(int AHandle, std::string_view ABytes, std::size_t* AWritten) {
  TFileDevice& Device = FileDevice();
  std::size_t Done = 0;
  bool Ok = true;
  while (Done < ABytes.size()) {
    const ssize_t Count = Device.Write(AHandle, ABytes.data() + Done, ABytes.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) {
      if (Count == 0) errno = ENOSPC;
      Ok = false;
      break;
    }
    Done += static_cast<std::size_t>(Count);
  }
  if (AWritten) *AWritten = Done;
  return Ok;
}

void LockFile(int AHandle, int AOperation) {
  while (::flock(AHandle, AOperation) != 0 && errno == EINTR) {
  }
}

int MakeFolders(const std::string& APath, std::string* AFailedFolder) {
  struct stat Info {};
  if (APath.empty() || (::stat(APath.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode))) return 0;
  // Each folder from the top down, so that the one that fails is known and
  // its own error is the one told, not that the next is missing.
  for (std::size_t End = APath.find_first_not_of('/'); End != std::string::npos;) {
    End = APath.find('/', End);
    const std::string Folder = APath.substr(0, End);
    if (End != std::string::npos) End = APath.find_first_not_of('/', End);
    if (::mkdir(Folder.c_str(), 0777) == 0) continue;
    int Error = errno;
    if (Error == EEXIST) {
      if (::stat(Folder.c_str(), &Info) == 0)
        Error = S_ISDIR(Info.st_mode) ? 0 : ENOTDIR;
      else if (errno != ENOENT)  // a link to nothing keeps EEXIST: its name is taken
        Error = errno;
    }
    if (Error == 0) continue;
    if (AFailedFolder) *AFailedFolder = Folder;
    return Error;
  }
  return 0;
}

bool ForceDirectories(const std::string& APath) { return MakeFolders(APath) == 0; }

void RaiseFolderError(const std::string& AFolder, int AError) {
  throw Exception("Cannot create the folder \"" + AFolder + "\": " + std::strerror(AError));
}

int MoveFileNoReplace(const std::string& AFrom, const std::string& ATo) {
  bool NoWay = false;
  return MoveWithoutReplacing(AFrom, ATo, NoWay);
}

int MoveFileNoReplaceLocked(const std::string& AFrom, const std::string& ATo) {
  bool NoWay = false;
  const int Error = MoveWithoutReplacing(AFrom, ATo, NoWay);
  if (!NoWay) return Error;
  // The caller's lock keeps every other mover from coming between the look
  // and the rename.
  struct stat Info {};
  if (::lstat(ATo.c_str(), &Info) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(AFrom.c_str(), ATo.c_str()) == 0 ? 0 : errno;
}

int CreateFileNoReplace(const std::string& APath, std::string_view ABytes) {
  if (const int Nameless = CreateNameless(FolderOf(APath)); Nameless >= 0) {
    int Error = WriteAll(Nameless, ABytes) ? 0 : errno;
    if (Error == 0) Error = LinkNameless(Nameless, APath);
    ::close(Nameless);
    // A file system that makes such files but cannot name them (no /proc,
    // no privilege) takes the way below.
    if (Error == 0 || Error == EEXIST || !(Error == ENOENT || Error == EPERM || Error == EACCES)) return Error;
  } else if (!NamelessUnsupported(errno)) {
    return errno;
  }
  // The file is made under a temporary name: a crash between its making and
  // its renaming leaves that name behind.
  std::string Temporary;
  const int Handle = CreateBeside(APath, Temporary);
  if (Handle < 0) return errno;
  int Error = WriteAll(Handle, ABytes) ? 0 : errno;
  if (::close(Handle) != 0 && Error == 0) Error = errno;
  if (Error == 0) Error = MoveFileNoReplace(Temporary, APath);
  if (Error != 0) ::unlink(Temporary.c_str());
  return Error;
}

int CopyToNewFile(int ASource, const std::string& ATo) {
  int Handle = CreateNameless(FolderOf(ATo));
  const bool Nameless = Handle >= 0;
  if (!Nameless) {
    if (!NamelessUnsupported(errno)) return errno;
    // Where the file system cannot make a file without a name, the copy is
    // made under its own: removed again when it fails, it remains only
    // after a crash, cut.
    Handle = ::open(ATo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Handle < 0) return errno;
  }
  int Error = 0;
  char Buffer[64 * 1024];
  for (off_t Offset = 0; Error == 0;) {
    const ssize_t Count = ::pread(ASource, Buffer, sizeof(Buffer), Offset);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) {
      if (Count < 0) Error = errno;
      break;
    }
    if (!WriteAll(Handle, std::string_view(Buffer, static_cast<std::size_t>(Count)))) Error = errno;
    Offset += Count;
  }
  if (Error == 0 && FileDevice().Sync(Handle) != 0) Error = errno;
  if (Error == 0 && Nameless) Error = LinkNameless(Handle, ATo);
  if (::close(Handle) != 0 && Error == 0) {
    Error = errno;
    if (Nameless) ::unlink(ATo.c_str());
  }
  if (Error != 0 && !Nameless) ::unlink(ATo.c_str());
  if (Error == 0) SyncFolder(FolderOf(ATo));
  return Error;
}

void ReplaceFile(const std::string& APath, std::string_view ABytes) {
  // A link stays a link: its target is what gets replaced.
  std::string Target = APath;
  struct stat Info {};
  if (::lstat(APath.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode)) {
    if (char* Real = ::realpath(APath.c_str(), nullptr)) {
      Target = Real;
      std::free(Real);
    }
  }
  const bool Exists = ::stat(Target.c_str(), &Info) == 0;

  std::string Temporary;
  const int Handle = CreateBeside(Target, Temporary);
  if (Handle < 0) RaiseWriteError(APath, errno);

  int Error = 0;
  if (Exists) {
    if (::fchmod(Handle, Info.st_mode & 07777) != 0) Error = errno;
    // Keeps the owner where the process may (as root); elsewhere the file is the user's own anyway.
    [[maybe_unused]] const int Ignored = ::fchown(Handle, Info.st_uid, Info.st_gid);
  }
  if (Error == 0 && !WriteAll(Handle, ABytes)) Error = errno;
  if (Error == 0 && FileDevice().Sync(Handle) != 0) Error = errno;
  if (::close(Handle) != 0 && Error == 0) Error = errno;
  if (Error == 0 && ::rename(Temporary.c_str(), Target.c_str()) != 0) Error = errno;
  if (Error != 0) {
    ::unlink(Temporary.c_str());
    RaiseWriteError(APath, Error);
  }
  // The rename itself reaches the disk with the folder.
  SyncFolder(FolderOf(Target));
}

}  // namespace tavrel
