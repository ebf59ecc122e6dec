#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// The system holds its texts as UTF-16 code units; these are the only
// conversions to and from the 8-bit edges (files, paths, the OS, exceptions).
// A lone surrogate or a malformed UTF-8 sequence becomes U+FFFD.
std::string ToUtf8(std::u16string_view AText);
std::u16string FromUtf8(std::string_view AText);
// As FromUtf8, but nothing when the text holds a malformed sequence, for
// readers that must not change what a file says.
std::optional<std::u16string> FromUtf8Strict(std::string_view AText);

}  // namespace tavrel
