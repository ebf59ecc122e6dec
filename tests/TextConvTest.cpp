#include "TextConv.h"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(TextConvTest, RoundTripsEveryPlane) {
  const std::u16string Text = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(ToUtf8(Text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(Text)), Text);
}

TEST(TextConvTest, BrokenInputBecomesReplacementCharacter) {
  struct Case {
    std::string Utf8;
    std::u16string Expected;
  } Cases[] = {
      {"\xC3", u"\uFFFD"},              // truncated sequence
      {"\x80x", u"\uFFFDx"},            // stray continuation byte
      {"\xC0\xAF", u"\uFFFD"},          // overlong form
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(FromUtf8(C.Utf8), C.Expected) << C.Utf8;
    EXPECT_FALSE(FromUtf8Strict(C.Utf8).has_value()) << C.Utf8;
  }
  EXPECT_EQ(FromUtf8Strict("a\xC3\xA9"), u"a\u00e9");
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextConvTest, PathsMakeTheRoundTripByteForByte) {
  const std::string Paths[] = {
      "/home/J\xC3\xBCrgen",      // UTF-8
      "/home/caf\xE9",             // Latin-1
      "/x/\xC3",                   // cut sequence at the end
      "/x/\xED\xA0\x80/y",         // an encoded surrogate
      "/x/\xF0\x9F\x98\x80\xFF",   // a character beyond the BMP, then a stray byte
      "",
  };
  for (const std::string& Path : Paths) {
    EXPECT_EQ(PathToBytes(PathFromBytes(Path)), Path) << Path;
    EXPECT_EQ(PathToBytes(FromUtf8(Path)), ToUtf8(FromUtf8(Path))) << Path;
  }
  EXPECT_EQ(PathFromBytes("/home/J\xC3\xBCrgen"), u"/home/J\u00FCrgen");
}

}  // namespace
}  // namespace tavrel
