/*
 * Converts between UTF-16 text and UTF-8 bytes. Every encoding runs through EncodeUtf8, which
 * copies ASCII runs in chunks, joins surrogate pairs, and turns other lone surrogates into U+FFFD,
 * except that for paths it turns escape units back into the bytes they stand for. Every decoding
 * runs through DecodeUtf8, whose TMalformed mode decides what a malformed sequence becomes: U+FFFD
 * for FromUtf8, a failure for FromUtf8Strict, or one U+DC00 + byte unit per byte for
 * PathFromBytes. Both directions use the same escape range, DC80 to DCFF, and that shared range is
 * what lets a path's bytes come back from a round trip.
 */
#include "TextConv.h"

#include <cstdint>

namespace tavrel {

namespace {

// Picks the UTF-8 length by range; for example U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
// 0xA9.
void AppendCodePoint(std::string& AOut, char32_t ACode) {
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

// Splits code points above U+FFFF into a pair; U+1F600 minus 0x10000 is 0xF600, which gives 0xD800
// + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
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

constexpr char16_t cEscapeBase = 0xDC00;

// Only DC80 to DCFF count, because DecodeUtf8 escapes only bytes of 0x80 and up; DC00 to DC7F stay
// lone surrogates and become U+FFFD.
bool IsEscapedByte(char32_t AUnit) { return AUnit >= cEscapeBase + 0x80 && AUnit <= cEscapeBase + 0xFF; }

// AKeepEscapes: a lone surrogate that stands for a byte becomes that byte.
void EncodeUtf8(std::string& AOut, std::u16string_view AText, bool AKeepEscapes) {
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // Runs of ASCII, most of every text, are copied a piece at a time.
    if (AText[i] < 0x80) {
      // The buffer holds 128 characters; a longer run is appended in several chunks, one per pass
      // of the outer loop.
      char Ascii[128];
      std::size_t Count = 0;
      while (i < AText.size() && AText[i] < 0x80 && Count < sizeof(Ascii)) Ascii[Count++] = static_cast<char>(AText[i++]);
      AOut.append(Ascii, Count);
      // The inner loop leaves i on the first non-ASCII unit or at the end, so i steps back one
      // place to keep the for loop's ++i from skipping that unit.
      --i;
      continue;
    }
    char32_t Unit = AText[i];
    // A high surrogate followed by a low one makes one code point; D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (Unit >= 0xD800 && Unit <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] <= 0xDFFF) {
      AppendCodePoint(AOut, 0x10000 + ((Unit - 0xD800) << 10) + (AText[i + 1] - 0xDC00));
      ++i;
    } else if (AKeepEscapes && IsEscapedByte(Unit)) {
      AOut += static_cast<char>(Unit - cEscapeBase);
    } else if (Unit >= 0xD800 && Unit <= 0xDFFF) {
      AppendCodePoint(AOut, cReplacement);
    } else {
      AppendCodePoint(AOut, Unit);
    }
  }
}

}  // namespace

std::string ToUtf8(std::u16string_view AText) {
  std::string Result;
  Result.reserve(AText.size());
  EncodeUtf8(Result, AText, false);
  return Result;
}

void AppendUtf8(std::string& AOut, std::u16string_view AText) { EncodeUtf8(AOut, AText, false); }

std::string PathToBytes(std::u16string_view APath) {
  std::string Result;
  Result.reserve(APath.size());
  EncodeUtf8(Result, APath, true);
  return Result;
}

namespace {

enum class TMalformed { Replace, Fail, Escape };

// Decodes AText into AOut. A malformed sequence becomes U+FFFD, ends the
// decoding with false, or keeps each of its bytes as an escape.
bool DecodeUtf8(std::string_view AText, TMalformed AMalformed, std::u16string& AOut) {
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
      // Min rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
      Extra = 1, Code = Lead & 0x1F, Min = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Extra = 2, Code = Lead & 0x0F, Min = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Extra = 3, Code = Lead & 0x07, Min = 0x10000;
    } else {
      if (AMalformed == TMalformed::Fail) return false;
      AOut += AMalformed == TMalformed::Escape ? static_cast<char16_t>(cEscapeBase + Lead)
                                               : static_cast<char16_t>(cReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    // Stops at the first byte that is not a continuation byte, or at the end of the text; j then
    // counts only the bytes taken, so the byte that stopped it is read again as a new lead.
    for (; j <= Extra && i + j < AText.size(); ++j) {
      const auto Next = static_cast<std::uint8_t>(AText[i + j]);
      if ((Next & 0xC0) != 0x80) break;
      Code = (Code << 6) | (Next & 0x3F);
    }
    // Covers truncated sequences, overlong forms, values past 0x10FFFF (F4 90 80 80 gives
    // 0x110000) and encoded surrogates (ED A0 80 gives 0xD800).
    if (j != Extra + 1 || Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
      if (AMalformed == TMalformed::Fail) return false;
      if (AMalformed == TMalformed::Escape) {
        for (std::size_t k = 0; k < j; ++k)
          AOut += static_cast<char16_t>(cEscapeBase + static_cast<std::uint8_t>(AText[i + k]));
      } else {
        // One U+FFFD stands for the whole bad sequence, not one per byte.
        AOut += static_cast<char16_t>(cReplacement);
      }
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
  // The result is ignored because Replace mode never returns false.
  DecodeUtf8(AText, TMalformed::Replace, Result);
  return Result;
}

std::optional<std::u16string> FromUtf8Strict(std::string_view AText) {
  std::u16string Result;
  if (!DecodeUtf8(AText, TMalformed::Fail, Result)) return std::nullopt;
  return Result;
}

std::u16string PathFromBytes(std::string_view APath) {
  std::u16string Result;
  DecodeUtf8(APath, TMalformed::Escape, Result);
  return Result;
}

}  // namespace tavrel
