#include "TextConv.h"

#include <cstdint>

namespace tavrel {

namespace {

void AppendUtf8(std::string& AOut, char32_t ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

void AppendUtf16(std::u16string& AOut, char32_t ACode) {
  if (ACode < 0x10000) {
    AOut += static_cast<char16_t>(ACode);
  } else {
    ACode -= 0x10000;
    AOut += static_cast<char16_t>(0xD800 + (ACode >> 10));
    AOut += static_cast<char16_t>(0xDC00 + (ACode & 0x3FF));
  }
}

constexpr char32_t cReplacement = 0xFFFD;

}  // namespace

std::string ToUtf8(std::u16string_view AText) {
  std::string Result;
  Result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    char32_t Unit = AText[i];
    if (Unit >= 0xD800 && Unit <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] <= 0xDFFF) {
      AppendUtf8(Result, 0x10000 + ((Unit - 0xD800) << 10) + (AText[i + 1] - 0xDC00));
      ++i;
    } else if (Unit >= 0xD800 && Unit <= 0xDFFF) {
      AppendUtf8(Result, cReplacement);
    } else {
      AppendUtf8(Result, Unit);
    }
  }
  return Result;
}

namespace {

// Decodes AText into AOut. A malformed sequence becomes U+FFFD, or ends the
// decoding with false when AStrict is set.
bool DecodeUtf8(std::string_view AText, bool AStrict, std::u16string& AOut) {
  AOut.clear();
  AOut.reserve(AText.size());
  std::size_t i = 0;
  while (i < AText.size()) {
    const auto Lead = static_cast<std::uint8_t>(AText[i]);
    std::size_t Extra;
    char32_t Code;
    char32_t Min;
    if (Lead < 0x80) {
      AOut += static_cast<char16_t>(Lead);
      ++i;
      continue;
    } else if ((Lead & 0xE0) == 0xC0) {
      Extra = 1, Code = Lead & 0x1F, Min = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Extra = 2, Code = Lead & 0x0F, Min = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Extra = 3, Code = Lead & 0x07, Min = 0x10000;
    } else {
      if (AStrict) return false;
      AOut += static_cast<char16_t>(cReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= Extra && i + j < AText.size(); ++j) {
      const auto Next = static_cast<std::uint8_t>(AText[i + j]);
      if ((Next & 0xC0) != 0x80) break;
      Code = (Code << 6) | (Next & 0x3F);
    }
    if (j != Extra + 1 || Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
      if (AStrict) return false;
      AOut += static_cast<char16_t>(cReplacement);
      i += j;
      continue;
    }
    AppendUtf16(AOut, Code);
    i += j;
  }
  return true;
}

}  // namespace

std::u16string FromUtf8(std::string_view AText) {
  std::u16string Result;
  DecodeUtf8(AText, false, Result);
  return Result;
}

std::optional<std::u16string> FromUtf8Strict(std::string_view AText) {
  std::u16string Result;
  if (!DecodeUtf8(AText, true, Result)) return std::nullopt;
  return Result;
}

}  // namespace tavrel
