#pragma once

#include <string>

namespace tavrel {

// The login name of the effective user (from the password database).
std::u16string GetUserName();
// The user's home folder: "HOME" byte for byte (PathFromBytes), or, where it
// is unset or empty, the effective user's home folder from the password
// database; empty when neither gives one.
std::u16string GetHomeFolder();
// The host name as gethostname reports it: not trimmed, not shortened.
std::u16string GetComputerName();

}  // namespace tavrel
