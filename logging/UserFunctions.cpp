#include "UserFunctions.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Exception.h"
#include "TextConv.h"

namespace tavrel {

namespace {

// Calls AUse with the password database's entry of the effective user, or
// with null when it has none. The reentrant look-up: callers may run on
// several threads at once.
template <typename TUse>
auto WithOwnEntry(TUse AUse) {
  long Size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buffer(Size > 0 ? static_cast<std::size_t>(Size) : 16384);
  struct passwd Entry {};
  struct passwd* Found = nullptr;
  while (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == ERANGE)
    Buffer.resize(Buffer.size() * 2);
  return AUse(static_cast<const struct passwd*>(Found));
}

}  // namespace

std::u16string GetUserName() {
  return WithOwnEntry([](const struct passwd* AEntry) {
    return AEntry && AEntry->pw_name ? FromUtf8(AEntry->pw_name) : std::u16string();
  });
}

std::u16string GetHomeFolder() {
  const char* Home = std::getenv("HOME");
  if (Home && *Home) return PathFromBytes(Home);
  // Without HOME the per-user folders would lie at the root, where a root
  // process could write them; the user's own home is in the password database.
  return WithOwnEntry([](const struct passwd* AEntry) {
    return AEntry && AEntry->pw_dir ? PathFromBytes(AEntry->pw_dir) : std::u16string();
  });
}

std::u16string GetComputerName() {
  char Name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(Name, sizeof(Name) - 1) != 0)
    throw Exception("The computer name is not available");
  return FromUtf8(Name);
}

}  // namespace tavrel
