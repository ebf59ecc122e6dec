#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// The system holds its texts as UTF-16 code units; these are the only
// conversions to and from the 8-bit edges (files, paths, the OS, exceptions).
// A lone surrogate or a malformed UTF-8 sequence becomes U+FFFD.
std::string ToUtf8(std::u16string_view AText);
// Appends AText as UTF-8 to AOut, as ToUtf8 converts it.
void AppendUtf8(std::string& AOut, std::u16string_view AText);
std::u16string FromUtf8(std::string_view AText);
// As FromUtf8, but nothing when the text holds a malformed sequence, for
// readers that must not change what a file says.
std::optional<std::u16string> FromUtf8Strict(std::string_view AText);

// Paths are bytes on Linux and need not be UTF-8. PathFromBytes decodes the
// UTF-8 in them and keeps every other byte B as the lone surrogate
// U+DC00 + B; PathToBytes turns those back into their bytes, so a path makes
// the round trip unchanged.
std::u16string PathFromBytes(std::string_view APath);
std::string PathToBytes(std::u16string_view APath);

}  // namespace tavrel
