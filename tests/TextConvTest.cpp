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

}  // namespace
}  // namespace tavrel
