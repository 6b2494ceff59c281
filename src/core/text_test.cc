#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaket {
namespace LUMAKET_UNITY_ID {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // U+00A0, U+3000
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // U+200B is not White_Space
      {"\xC2\x85y\xE2\x80\xA9", "y"},              // U+0085, U+2029
      {"\xff x \xff", "\xff x \xff"},              // invalid bytes stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim(c.input), c.expected);
  }
}

TEST(SplitWords, SplitsOnRunsOfWhiteSpace) {
  EXPECT_EQ(split_words("Best  regards"),
            (std::vector<std::string_view>{"Best", "regards"}));
  EXPECT_TRUE(split_words(" \t\r\n ").empty());
  EXPECT_EQ(split_words("a\xE2\x80\x83" "b"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(SplitWords, StopsAtTheMostWordsAskedForAndCountsWithoutThem) {
  EXPECT_EQ(split_words(" a  b c ", 2), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(split_words("a b", 0).empty());
  for (const char* text : {"", " \t", "a", " a  b c ", "a\xE3\x80\x80" "b\xC2\xA0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(count_words(text), split_words(text).size());
  }
}

// ascii_lower is the lookup key of ascii_iequals: both must agree.
TEST(AsciiIequals, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"Clinical", "cLINICAL", true},
      {"\xC3\x84rzte", "\xC3\xA4rzte", false},  // Ä vs ä
      {"ab", "abc", false},
      {" Work", "work", false},
      {"@[`{", "@[`{", true},  // the bytes around A-Z and a-z do not fold
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_lower(c.a) == ascii_lower(c.b), c.equal);
  }
  EXPECT_EQ(ascii_lower("AZaz\xC3\x84 W"), "azaz\xC3\x84 w");
}

TEST(UnicodeLower, UsesFullMapping) {
  EXPECT_EQ(unicode_lower("WORK"), "work");
  EXPECT_EQ(unicode_lower("\xC3\x84RZTE"), "\xC3\xA4rzte");
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // U+0130 -> i + U+0307
  EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x91\xCE\xA3"),
            "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας (final sigma)
}

TEST(Shown, ReplacesInvalidParts) {
  EXPECT_EQ(shown("a\xff" "b\xed\xa0\x80"),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x91\x8B"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

// ASCII is skipped eight bytes at a time: a fault must be found wherever it
// falls relative to those blocks, and a character split across one too.
TEST(IsValidUtf8, FindsFaultsAtEveryOffset) {
  for (std::size_t prefix = 0; prefix <= 17; ++prefix) {
    SCOPED_TRACE(prefix);
    const std::string ascii(prefix, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii));
    EXPECT_TRUE(is_valid_utf8(ascii + "\xE2\x82\xAC" + ascii));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xFF"));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xFF" + ascii));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xE2\x82"));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xED\xA0\x80" + ascii));  // a surrogate
  }
}

// One decoder serves UTF-8 text and the WTF-8 form of Windows names: they
// differ only in the encoded surrogates.
TEST(NextChar, DecodesSurrogatesOnlyWhenAsked) {
  struct Case {
    std::string bytes;
    char32_t utf8;   // and one byte consumed when it is U+FFFD
    char32_t wtf8;
    std::size_t wtf8_length;
  };
  const Case cases[] = {
      {"a", U'a', U'a', 1},
      {"\xE2\x82\xAC", 0x20AC, 0x20AC, 3},
      {"\xED\x9F\xBF", 0xD7FF, 0xD7FF, 3},
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 0xD800, 3},
      {"\xED\xBF\xBF", REPLACEMENT_CHARACTER, 0xDFFF, 3},
      {"\xEE\x80\x80", 0xE000, 0xE000, 3},
      {"\xF0\x9F\x91\x8B", 0x1F44B, 0x1F44B, 4},
      {"\xC0\x80", REPLACEMENT_CHARACTER, REPLACEMENT_CHARACTER, 1},  // overlong
      {"\xED\xA0", REPLACEMENT_CHARACTER, REPLACEMENT_CHARACTER, 1},  // cut short
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, REPLACEMENT_CHARACTER, 1},
      {"\xFF", REPLACEMENT_CHARACTER, REPLACEMENT_CHARACTER, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    std::size_t pos = 0;
    EXPECT_EQ(next_char(c.bytes, pos), c.utf8);
    EXPECT_EQ(pos, c.utf8 == REPLACEMENT_CHARACTER ? 1 : c.bytes.size());
    pos = 0;
    EXPECT_EQ(next_char(c.bytes, pos, Surrogates::Decoded), c.wtf8);
    EXPECT_EQ(pos, c.wtf8_length);
  }
}

TEST(CountChars, CountsScalarValues) {
  EXPECT_EQ(count_chars("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x91\x8B"), 7u);
  EXPECT_EQ(prefix_bytes("\xC3\xBC" "abc", 2), 3u);
  EXPECT_EQ(prefix_bytes("ab", 5), 2u);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
