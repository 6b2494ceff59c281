/*
 * Checks the conversions between UTF-16 and 8-bit text against tables of inputs and expected
 * results. The first table sends each UTF-16 string through both forward conversions and brings
 * the WTF-8 form back to the same units; the second gives malformed bytes to the reverse
 * conversion alone.
 */
#include "core/utf16.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace lumaket {
namespace LUMAKET_UNITY_ID {

TEST(Utf16, ConvertsAndKeepsLoneSurrogatesDistinguishable) {
  struct Case {
    std::u16string utf16;
    std::string wtf8;
    std::string lossy;
  };
  // Literals such as "\xD800" "b" are split because a hex escape takes in every hex digit after
  // it, and b is one.
  const Case cases[] = {
      {u"", "", ""},
      {u"C:\\Data\\lumaket.db", "C:\\Data\\lumaket.db", "C:\\Data\\lumaket.db"},
      {u"\u00FC\u03A3", "\xC3\xBC\xCE\xA3", "\xC3\xBC\xCE\xA3"},  // üΣ
      {u"\U0001F44B", "\xF0\x9F\x91\x8B", "\xF0\x9F\x91\x8B"},    // a surrogate pair
      {u"a\xD800" "b", "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},  // lone lead
      {u"\xDC00", "\xED\xB0\x80", "\xEF\xBF\xBD"},                 // lone trail
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {u"\xD83D", "\xED\xA0\xBD", "\xEF\xBF\xBD"},                 // lead at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(utf16_to_wtf8(c.utf16), c.wtf8);
    EXPECT_EQ(utf16_to_utf8_lossy(c.utf16), c.lossy);
    EXPECT_EQ(wtf8_to_utf16(c.wtf8), c.utf16);
    // Valid exactly when no surrogate was alone.
    EXPECT_EQ(is_valid_utf8(c.wtf8), c.wtf8 == c.lossy);
  }
}

TEST(Utf16, BytesThatAreNotWtf8BecomeReplacements) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  };
  // Each bad byte counts separately: after F4 is refused, 90, 80 and 80 each fail as a lead, which
  // makes four replacements.
  const Case cases[] = {
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},          // overlong
      {"\xE2\x82", u"\uFFFD\uFFFD"},          // cut short
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    EXPECT_EQ(wtf8_to_utf16(c.bytes), c.expected);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
