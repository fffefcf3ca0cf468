// UTF-16 names from disks become UTF-8 with every broken unit replaced, and stop at a NUL unit.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/text.h"

namespace korvane {
namespace {

TEST(Utf16ToUtf8, ConvertsEveryPlaneAndReplacesBrokenSurrogates) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                          // a surrogate pair
      {std::u16string{char16_t{0xD83D}}, "\xEF\xBF\xBD"},            // a high surrogate at the end
      {std::u16string{char16_t{0xDE00}, u'a'}, "\xEF\xBF\xBD" "a"},  // a lone low surrogate
      {std::u16string{char16_t{0xD83D}, u'a'}, "\xEF\xBF\xBD" "a"},  // a high one without its low
      {std::u16string{u'a', 0, u'b'}, "a"},                          // stops at NUL
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
}

}  // namespace
}  // namespace korvane
