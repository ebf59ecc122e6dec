#pragma once

// A file system for tests that has neither hard links nor a rename that
// refuses to replace, nor files without a name, as some FUSE mounts are:
// renameat2(RENAME_NOREPLACE) gives EINVAL, link EPERM and O_TMPFILE
// EOPNOTSUPP. Everything else is the operating system's. It stands in for
// the logging area's files while it lives.

#include <cerrno>

#include "FileDevice.h"

namespace tavrel::test {

class TLinklessFileDevice : public TFileDevice {
public:
  TLinklessFileDevice() { SetFileDevice(this); }
  ~TLinklessFileDevice() override { SetFileDevice(nullptr); }

  TLinklessFileDevice(const TLinklessFileDevice&) = delete;
  TLinklessFileDevice& operator=(const TLinklessFileDevice&) = delete;

  int OpenNameless(const char*, int, mode_t) override { return Fail(EOPNOTSUPP); }
  int RenameNoReplace(const char*, const char*) override { return Fail(EINVAL); }
  int Link(int, const char*, int, const char*, int) override { return Fail(EPERM); }

private:
  static int Fail(int AError) {
    errno = AError;
    return -1;
  }
};

}  // namespace tavrel::test
