/*
 * Pins the exact bytes the JSON writer produces, since key order, escapes and number forms are all
 * part of its output. Compact and indented output is compared with literal texts, and a round trip
 * through read_json checks that written text reads back and is written identically again. The
 * write_escaped test has no literals of its own: it takes its expectations from write_compact, so
 * it relies on the escapes that the earlier literal cases establish.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/json_reader.h"

namespace lumaket {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;

TEST(WriteCompact, SortsKeysByBytes) {
  json value = json::object();
  value["\xc3\xa4"] = 1;  // non-ASCII sorts after every ASCII key
  value["b"] = json::object({{"y", 1}, {"X", 2}});
  value["a"] = json::array({3, 1, 2});
  value["Z"] = nullptr;
  EXPECT_EQ(write_compact(value),
            "{\"Z\":null,\"a\":[3,1,2],\"b\":{\"X\":2,\"y\":1},\"\xc3\xa4\":1}");
}

TEST(WriteCompact, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The explicit length 3 keeps the leading NUL, at which a plain C string would end. Byte 0xFF
  // can't occur in UTF-8, so it comes out as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"say \"hi\" \\ a/b", R"("say \"hi\" \\ a/b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f \xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\x7f \xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad \xff!", "\"bad \xef\xbf\xbd!\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(write_compact(json(c.text)), c.expected);
    // Keys take the same escapes.
    EXPECT_EQ(write_compact(json::object({{c.text, 1}})), "{" + c.expected + ":1}");
  }
}

TEST(WriteCompact, WritesNumbersShortestWithWholeFloatsMarked) {
  struct Case {
    json value;
    std::string expected;
  };
  // The constructor argument decides between integer and double: the largest uint64 prints all its
  // digits, while 2^64 as a double takes an exponent. 1e15 and 1e16 straddle the switch to
  // exponent form, as do 0.00001 and 1e-6 for fractions. In the array, only 1.0 is rewritten; 2
  // and -3 hold no point or exponent and are copied.
  const Case cases[] = {
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(0.0), "0.0"},
      {json(-0.0), "-0.0"},
      {json(100.0), "100.0"},
      {json(-1.5), "-1.5"},
      {json(0.1), "0.1"},
      {json(1.0 / 3.0), "0.3333333333333333"},
      {json(123456.789), "123456.789"},
      {json(1e15), "1000000000000000.0"},
      {json(9007199254740992.0), "9007199254740992.0"},
      {json(1e16), "1e16"},
      {json(1.5e300), "1.5e300"},
      {json(18446744073709551616.0), "1.8446744073709552e19"},
      {json(0.00001), "0.00001"},
      {json(-0.000012345), "-0.000012345"},
      {json(1e-6), "1e-6"},
      {json(-2.5e-7), "-2.5e-7"},
      {json(std::numeric_limits<double>::max()), "1.7976931348623157e308"},
      {json(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {json::array({1.0, 2, -3}), "[1.0,2,-3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(write_compact(c.value), c.expected);
  }
}

TEST(WriteCompact, ReadsBackWhatItWrites) {
  const char* const inputs[] = {
      "1e2",
      R"({"id":-0,"n":[5e-324,2.2250738585072014e-308,0.30000000000000004,1e23,-7]})",
      R"({"1.0e+05":"2.50e+05 \"3.0e+1\" \\ 4.0"})",  // numbers inside text stay as they are
  };
  // Paired with inputs by index, so both arrays must grow together. "1e2" and "-0" come back
  // changed because the reader makes doubles of them, whereas -7 stays an integer.
  const char* const expected[] = {
      "100.0",
      R"({"id":-0.0,"n":[5e-324,2.2250738585072014e-308,0.30000000000000004,1e23,-7]})",
      R"({"1.0e+05":"2.50e+05 \"3.0e+1\" \\ 4.0"})",
  };
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(inputs[i]);
    const auto value = read_json(inputs[i]);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    const std::string written = write_compact(*value);
    EXPECT_EQ(written, expected[i]);
    const auto again = read_json(written);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // Comparing text is stricter than comparing values, where -0.0 equals 0.0 and 2 equals 2.0.
    EXPECT_EQ(write_compact(*again), written);
  }
}

TEST(WriteIndented, IndentsTwoSpacesPerLevel) {
  // Keys are given out of order to show the sorting. The double sends the whole indented text
  // through the float rewriting pass, which must leave the whitespace intact.
  const json value = json::object({
      {"b", json::array({1, json::object({{"c", json::array()}}), "x"})},
      {"a", json::object()},
      {"d", 2.0},
  });
  EXPECT_EQ(write_indented(value),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    },\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"d\": 2.0\n"
            "}");
  EXPECT_EQ(write_indented(json::object()), "{}");
  EXPECT_EQ(write_indented(json::array()), "[]");
  EXPECT_EQ(write_indented(json("a\nb")), R"("a\nb")");
}

// Every ASCII byte alone and among others, and characters of every UTF-8
// length: once escaped as write_compact writes the string, and twice as a
// string holding that string is written.
TEST(WriteEscaped, EscapesAsWriteCompactDoesOnceAndTwice) {
  std::vector<std::string> texts = {"", "plain", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80",
                                    "a\"b\\c\nd\x01\x7F", std::string("x\0y", 3)};
  // Stops at 127 because a lone higher byte is invalid UTF-8, which write_escaped does not accept.
  for (int c = 0; c < 128; ++c) texts.push_back("<" + std::string(1, static_cast<char>(c)) + ">");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string once = write_compact(json(text));
    const std::string twice = write_compact(json(once));
    // Strips the outer quotes: one byte at each end of once, three of twice, whose own quote is
    // followed by an escaped one. For "plain", twice has 11 bytes, and substr(3, 5) gives plain.
    for (const auto& [times, expected] :
         {std::pair{1, once.substr(1, once.size() - 2)}, std::pair{2, twice.substr(3, twice.size() - 6)}}) {
      EXPECT_EQ(written_text([&](TextSink& sink) { write_escaped(sink, text, times); }), expected)
          << times;
    }
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
