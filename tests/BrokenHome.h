#pragma once

// Home folders in which the per-user folders cannot be made, as users and
// administrators break them, each with the error that stops the making.

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "PrivateMount.h"

namespace tavrel::test {

enum class THomeBreak {
  Unwritable,    // the home folder's mode is 500
  ReadOnly,      // a read-only file system is mounted at the home folder
  LinkLoop,      // "tavrel" is a link to itself
  DanglingLink,  // "tavrel" is a link to a folder that does not exist
};

struct TBrokenHomeCase {
  const char* Name;
  THomeBreak Break;
  const char* Reason;  // the text of the error that stops the making of the folders
};

inline void PrintTo(const TBrokenHomeCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

inline const TBrokenHomeCase cBrokenHomes[] = {
    {"Unwritable", THomeBreak::Unwritable, "Permission denied"},
    {"ReadOnly", THomeBreak::ReadOnly, "Read-only file system"},
    {"LinkLoop", THomeBreak::LinkLoop, "Too many levels of symbolic links"},
    {"DanglingLink", THomeBreak::DanglingLink, "File exists"},
};

// Whether AMessage ends by naming the error of ACase.
inline bool NamesTheReason(const std::string& AMessage, const TBrokenHomeCase& ACase) {
  const std::string Reason = std::string(": ") + ACase.Reason;
  return AMessage.size() > Reason.size() && AMessage.compare(AMessage.size() - Reason.size(), Reason.size(), Reason) == 0;
}

// Why ABreak cannot be made by this user; nullptr where it can.
inline const char* NotPossibleHere(THomeBreak ABreak) {
  return ABreak == THomeBreak::ReadOnly && ::geteuid() != 0
             ? "mounting a read-only file system at the home folder needs root (as in CI)"
             : nullptr;
}

// Breaks the existing, empty home folder AHome as ABreak says while it
// lives, for the calling thread and the threads it starts afterwards, and
// mends it at the end. For root, whom a mode does not stop, the calling
// thread gives up overriding file permissions meanwhile.
class TBrokenHome {
public:
  TBrokenHome(const std::string& AHome, THomeBreak ABreak) : FHome(AHome) {
    switch (ABreak) {
      case THomeBreak::Unwritable:
        FChmodded = ::chmod(AHome.c_str(), 0500) == 0;
        if (!FChmodded) Fail("chmod 500 " + AHome);
        else if (::geteuid() == 0 && !DropPermissionOverride()) Fail("dropping CAP_DAC_OVERRIDE");
        return;
      case THomeBreak::ReadOnly:
        FMount.emplace(AHome, "size=64k", MS_RDONLY);
        FProblem = FMount->Problem();
        return;
      case THomeBreak::LinkLoop:
        if (::symlink("tavrel", (AHome + "/tavrel").c_str()) != 0) Fail("symlink");
        return;
      case THomeBreak::DanglingLink:
        if (::symlink((AHome + "/gone/tavrel").c_str(), (AHome + "/tavrel").c_str()) != 0) Fail("symlink");
        return;
    }
  }
  ~TBrokenHome() {
    if (FSavedCaps) ::syscall(SYS_capset, &FCapHeader, FCaps);
    if (FChmodded) ::chmod(FHome.c_str(), 0700);
    ::unlink((FHome + "/tavrel").c_str());
  }
  TBrokenHome(const TBrokenHome&) = delete;
  TBrokenHome& operator=(const TBrokenHome&) = delete;

  // Empty once broken; else why the home could not be broken here.
  const std::string& Problem() const { return FProblem; }

private:
  void Fail(const std::string& AStep) { FProblem = AStep + ": " + std::strerror(errno); }

  bool DropPermissionOverride() {
    if (::syscall(SYS_capget, &FCapHeader, FCaps) != 0) return false;
    FSavedCaps = true;
    __user_cap_data_struct Dropped[2] = {FCaps[0], FCaps[1]};
    Dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &FCapHeader, Dropped) == 0;
  }

  std::string FHome;
  std::string FProblem;
  bool FChmodded = false;
  bool FSavedCaps = false;
  __user_cap_header_struct FCapHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FCaps[2] = {};
  std::optional<TPrivateMount> FMount;
};

}  // namespace tavrel::test
