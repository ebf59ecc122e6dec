#include "FileDevice.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

}  // namespace

ssize_t TFileDevice::Write(int AHandle, const void* AData, std::size_t ACount) {
  return ::write(AHandle, AData, ACount);
}

int TFileDevice::Sync(int AHandle) { return ::fsync(AHandle); }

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

bool ForceDirectories(const std::string& APath) {
  if (APath.empty()) return true;
  std::error_code Error;
  std::filesystem::create_directories(std::filesystem::path(APath), Error);
  return std::filesystem::is_directory(std::filesystem::path(APath), Error);
}

int MoveFileNoReplace(const std::string& AFrom, const std::string& ATo) {
  if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing: a second name, which
  // link gives only when it is free, then the old one goes.
  if (::link(AFrom.c_str(), ATo.c_str()) != 0) return errno;
  if (::unlink(AFrom.c_str()) != 0) {
    const int Error = errno;
    ::unlink(ATo.c_str());
    return Error;
  }
  return 0;
}

int CreateFileNoReplace(const std::string& APath, std::string_view ABytes) {
  std::string Temporary;
  const int Handle = CreateBeside(APath, Temporary);
  if (Handle < 0) return errno;
  int Error = WriteAll(Handle, ABytes) ? 0 : errno;
  if (::close(Handle) != 0 && Error == 0) Error = errno;
  if (Error == 0) Error = MoveFileNoReplace(Temporary, APath);
  if (Error != 0) ::unlink(Temporary.c_str());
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
  const int Folder = ::open(FolderOf(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Folder >= 0) {
    ::fsync(Folder);
    ::close(Folder);
  }
}

}  // namespace tavrel
