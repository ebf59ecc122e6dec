#pragma once

#include <cstdint>
#include <string>

namespace tavrel {

// Scrambles a text for storage: each code unit becomes its low byte XOR 0x6D.
// Its own inverse for texts whose code units all lie below 256.
std::u16string Crypt(const std::u16string& AText);

// The application's version. This build has no application bundle, so it is
// the version set for the project at build time; AFileName is not used.
std::u16string GetFileVersionString(const std::u16string& AFileName);
std::u16string GetApplicationVersionString();

// The name by which the program was started (command-line argument 0)
// without folder and without its last extension.
std::u16string GetApplicationName();
// The same rule applied to a given path: the part after the last "/", less
// the last "." and what follows it.
std::u16string ApplicationNameFromPath(const std::u16string& APath);

// The size in bytes of the entry of that name; 0 when there is none.
std::int64_t GetFileSize(const std::u16string& AFileName);

// Exactly ALength code units: AText cut to its first ALength, or filled with
// APadChar at its end (or in front when APadInFront is set).
std::u16string PadStringWithChar(const std::u16string& AText, char16_t APadChar,
                                 std::uint8_t ALength, bool APadInFront);
// PadStringWithChar with blanks at the end.
std::u16string PadString(const std::u16string& AText, std::uint8_t ALength);
// ADelimiter, AText, ADelimiter.
std::u16string EncapString(const std::u16string& AText, const std::u16string& ADelimiter);

// The per-user folders below the home folder (GetHomeFolder), each ending
// with one "/"; worked out anew on each call, neither created nor checked.
// "HOME" is taken byte for byte (PathFromBytes): turn the result into a file
// name with PathToBytes.
std::u16string GetTavrelDataPath();
std::u16string GetTavrelLogPath();
std::u16string GetTavrelIniPath();

// APath with one "/" at its end (an empty path becomes "/").
std::u16string IncludeTrailingPathDelimiter(const std::u16string& APath);

// AText without the code units at or below U+0020 at either end.
std::u16string TrimText(std::u16string_view AText);
// Equal when the texts differ at most in the letter case of A-Z.
bool SameTextAscii(std::u16string_view A, std::u16string_view B);

}  // namespace tavrel
