#pragma once

// A file system of its own for a test, which it can fill or make read-only.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavrel::test {

// A tmpfs of its own at APath, in a mount namespace private to the calling
// thread and the threads and processes it starts afterwards; the namespace
// of before is taken up again at the end, where the folder is empty as it
// was. Needs root.
class TPrivateMount {
public:
  TPrivateMount(const std::string& APath, const char* AOptions, unsigned long AFlags) {
    FOldNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (FOldNamespace < 0) {
      Fail("open /proc/thread-self/ns/mnt");
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      Fail("unshare(CLONE_NEWNS)");
      return;
    }
    FUnshared = true;
    // Nothing mounted here reaches the namespace of before.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Fail("making the mounts private");
      return;
    }
    if (::mount("tmpfs", APath.c_str(), "tmpfs", AFlags, AOptions) != 0) {
      Fail("mount -t tmpfs -o " + std::string(AOptions) + " " + APath);
      return;
    }
    FPath = APath;
  }
  ~TPrivateMount() {
    if (!FPath.empty()) ::umount2(FPath.c_str(), MNT_DETACH);
    if (FUnshared) ::setns(FOldNamespace, CLONE_NEWNS);
    if (FOldNamespace >= 0) ::close(FOldNamespace);
  }
  TPrivateMount(const TPrivateMount&) = delete;
  TPrivateMount& operator=(const TPrivateMount&) = delete;

  // Empty once mounted.
  const std::string& Problem() const { return FProblem; }

private:
  void Fail(const std::string& AStep) { FProblem = AStep + ": " + std::strerror(errno); }

  int FOldNamespace = -1;
  bool FUnshared = false;
  std::string FPath;
  std::string FProblem;
};

}  // namespace tavrel::test
