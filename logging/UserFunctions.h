#pragma once

#include <string>

namespace tavrel {

// The login name of the effective user (from the password database).
std::u16string GetUserName();
// The host name as gethostname reports it: not trimmed, not shortened.
std::u16string GetComputerName();

}  // namespace tavrel
