// The loopback link of this process's network namespace, for tests that run
// in a namespace of their own.
#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tavrel::test {

// Raises or lowers the link; false, with errno set, where it cannot.
inline bool SetLoopbackUp(bool AUp) {
  const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  ifreq Request{};
  std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
  bool Done = ::ioctl(Fd, SIOCGIFFLAGS, &Request) == 0;
  if (Done) {
    Request.ifr_flags = static_cast<short>(AUp ? (Request.ifr_flags | IFF_UP) : (Request.ifr_flags & ~IFF_UP));
    Done = ::ioctl(Fd, SIOCSIFFLAGS, &Request) == 0;
  }
  const int Error = errno;
  ::close(Fd);
  errno = Error;
  return Done;
}

}  // namespace tavrel::test
