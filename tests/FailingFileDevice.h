#pragma once

// A disk for tests that takes a given number of bytes and then reports that
// it is full (and whose flush can be made to fail), standing in for the
// operating system's files of the logging area while it lives.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <mutex>

#include "FileDevice.h"

namespace tavrel::test {

class TFailingFileDevice : public TFileDevice {
public:
  explicit TFailingFileDevice(std::size_t ACapacity, bool AFailSync = false)
      : FCapacity(ACapacity), FFailSync(AFailSync) {
    SetFileDevice(this);
  }
  ~TFailingFileDevice() override { SetFileDevice(nullptr); }

  TFailingFileDevice(const TFailingFileDevice&) = delete;
  TFailingFileDevice& operator=(const TFailingFileDevice&) = delete;

  ssize_t Write(int AHandle, const void* AData, std::size_t ACount) override {
    std::scoped_lock Guard(FLock);
    if (FCapacity == 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t Written = ::write(AHandle, AData, std::min(ACount, FCapacity));
    if (Written > 0) FCapacity -= static_cast<std::size_t>(Written);
    return Written;
  }
  int Sync(int AHandle) override {
    if (FFailSync) {
      errno = EIO;
      return -1;
    }
    return ::fsync(AHandle);
  }

  // Room again (or less of it).
  void SetCapacity(std::size_t ACapacity = std::numeric_limits<std::size_t>::max()) {
    std::scoped_lock Guard(FLock);
    FCapacity = ACapacity;
  }

private:
  std::mutex FLock;  // guards FCapacity
  std::size_t FCapacity;
  const bool FFailSync;
};

}  // namespace tavrel::test
