#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// The system holds its texts as UTF-16 code units; these are the only
// conversions to and from the 8-bit edges (files, paths, the OS, exceptions).
// A lone surrogate or a malformed UTF-8 sequence becomes U+FFFD.
std::string ToUtf8(std::u16string_view AText);
std::u16string FromUtf8(std::string_view AText);

}  // namespace tavrel
