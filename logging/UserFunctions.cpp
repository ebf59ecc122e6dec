#include "UserFunctions.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Exception.h"
#include "TextConv.h"

namespace tavrel {

std::u16string GetUserName() {
  // The reentrant look-up: callers may run on several threads at once.
  long Size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buffer(Size > 0 ? static_cast<std::size_t>(Size) : 16384);
  struct passwd Entry {};
  struct passwd* Found = nullptr;
  while (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == ERANGE)
    Buffer.resize(Buffer.size() * 2);
  if (Found == nullptr || Found->pw_name == nullptr) return std::u16string();
  return FromUtf8(Found->pw_name);
}

std::u16string GetComputerName() {
  char Name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(Name, sizeof(Name) - 1) != 0)
    throw Exception("The computer name is not available");
  return FromUtf8(Name);
}

}  // namespace tavrel
