/*
 * Pins down what read_json gives back for a text, through its return value alone. One table pairs
 * faulty texts with the complete message, position included; another pairs good texts with a value
 * and its kind, compared by SameValue, which is stricter than the library's own ==. The remaining
 * tests build their texts in code, to reach the nesting limit and to read a string of tens of
 * megabytes. Where a test looks inside a result, it first asserts that the result holds a value or
 * an error, as the case needs.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lumaket {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;

// Equal values of equal kinds all the way down: unsigned 1 and signed 1, or
// 0.0 and -0.0, compare equal in nlohmann::json but are different readings.
::testing::AssertionResult SameValue(const json& actual, const json& expected) {
  // The kind is compared first because the library's == converts between number kinds. Equal sizes
  // let the loops below index both arrays alike and walk the keys of one object only.
  if (actual.type() != expected.type() || actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.dump() << " (" << actual.type_name()
                                         << ") is not " << expected.dump() << " ("
                                         << expected.type_name() << ")";
  if (actual.is_array()) {
    for (std::size_t i = 0; i < actual.size(); ++i)
      if (auto same = SameValue(actual[i], expected[i]); !same) return same;
  } else if (actual.is_object()) {
    // Walking the expected keys is enough: keys are unique and the sizes are equal, so an extra
    // key in actual means that one of these is missing.
    for (const auto& [key, value] : expected.items()) {
      // Must come before actual[key], because indexing a const object by an absent key is
      // undefined in the library.
      if (!actual.contains(key)) return ::testing::AssertionFailure() << "missing " << key;
      if (auto same = SameValue(actual[key], value); !same) return same;
    }
  } else if (actual.dump() != expected.dump()) {
    // Scalars and strings are compared by their text, which keeps the sign of zero: "-0.0" against
    // "0.0".
    return ::testing::AssertionFailure() << actual.dump() << " is not " << expected.dump();
  }
  return ::testing::AssertionSuccess();
}

// Compares the entire message, so a change to the wording, the line or the column fails here, as
// does a fault noticed one byte earlier or later.
TEST(ReadJson, ReportsFaultsWhereReadingStopped) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      // Value start: a peek counts the offending byte, the end of text does not.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t", "EOF while parsing a value at line 1 column 2"},
      {"hello", "expected value at line 1 column 1"},
      {"\n\n  ]", "expected value at line 3 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      // Literals are consumed byte by byte.
      {"trux", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5E+400, 1]", "number out of range at line 1 column 10"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      // An exponent past 2147483647 stops reading at the digit that takes it
      // there; one that fits but overflows a double is reported at the end.
      {"1e99999999999999999999", "number out of range at line 1 column 12"},
      {"-1E+99999999999999999999", "number out of range at line 1 column 14"},
      {"1e2147483648", "number out of range at line 1 column 12"},
      {"[0.001e0000000000002147483648]", "number out of range at line 1 column 29"},
      {"1e2147483647", "number out of range at line 1 column 12"},
      {"1e2147483647 ", "number out of range at line 1 column 12"},
      {"0.5x", "trailing characters at line 1 column 4"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01z\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nz\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"ok\xff\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      // Arrays.
      // Before the first element the list is unfinished; after a comma the
      // value is.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ \n\t", "EOF while parsing a list at line 2 column 1"},
      {"[\"a\",[", "EOF while parsing a list at line 1 column 6"},
      {"[[1],[ ", "EOF while parsing a list at line 1 column 7"},
      {std::string(127, '['), "EOF while parsing a list at line 1 column 127"},
      {"{\"a\":[", "EOF while parsing a list at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      // After the value.
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1 x", "trailing characters at line 1 column 3"},
      // Multi-byte characters advance the column by their length in bytes.
      {"\"\xc3\xa4\xe2\x82\xac\" x", "trailing characters at line 1 column 9"},
      {"[\"\xf0\x9f\x98\x80\" \"\"]", "expected `,` or `]` at line 1 column 9"},
  };
  for (const Case& c : cases) {
    // All rows share the assertions below, so the trace is what names the failing input.
    SCOPED_TRACE(c.input);
    const auto result = read_json(c.input);
    // Stops the test at the first input that is accepted, since there would be no error to read on
    // the next line. The dump is evaluated only on failure, when a value is there.
    ASSERT_FALSE(result.has_value()) << result->dump();
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Checks the kind as well as the value, mostly at the borders where a number changes from one kind
// to another or a double rounds to zero.
TEST(ReadJson, ReadsValuesOfTheRightKind) {
  struct Case {
    std::string input;
    json expected;
  };
  const Case cases[] = {
      {"true", json(true)},
      {"false", json(false)},
      {" \t\r\nnull \t\r\n", json(nullptr)},
      {"0", json(std::uint64_t{0})},
      {"42", json(std::uint64_t{42})},
      {"-7", json(std::int64_t{-7})},
      {"-9223372036854775808", json(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", json(-9223372036854775809.0)},
      {"18446744073709551615", json(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", json(18446744073709551616.0)},
      {"-0", json(-0.0)},
      {"1e2", json(100.0)},
      {"1.5", json(1.5)},
      {"-2.5E-3", json(-0.0025)},
      {"0.1", json(0.1)},
      {"1e-400", json(0.0)},
      {"-1e-400", json(-0.0)},
      {"0.0000001e-330", json(0.0)},
      // An exponent beyond 32 bits is no fault where the value is zero.
      {"1e-99999999999999999999", json(0.0)},
      {"-1.5e-2147483648", json(-0.0)},
      {"0e99999999999999999999", json(0.0)},
      {"-0.000E+99999999999999999999", json(-0.0)},
      {"4.9e-324", json(std::numeric_limits<double>::denorm_min())},
      {"1.7976931348623157e308", json(std::numeric_limits<double>::max())},
      {"9007199254740993.0", json(9007199254740992.0)},  // ties round to even
      {R"("\" \\ \/ \b \f \n \r \t")", json("\" \\ / \b \f \n \r \t")},
      {R"("\u00e4\u20AC\u0000")", json(std::string("\xc3\xa4\xe2\x82\xac\0", 6))},
      {R"("\ud83d\ude00")", json("\xf0\x9f\x98\x80")},
      {"\"Gr\xc3\xbc\xc3\x9f\x7f\xf0\x9f\x91\x8b\"", json("Gr\xc3\xbc\xc3\x9f\x7f\xf0\x9f\x91\x8b")},
      {R"({"a":1,"b":true,"a":{"c":null}})", json({{"a", {{"c", nullptr}}}, {"b", true}})},
      {" [ 1 , { \"k\" : [ ] } , \"\" , {} ] ",
       json::array({std::uint64_t{1}, {{"k", json::array()}}, "", json::object()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = read_json(c.input);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // A plain == would accept a signed 42 for an unsigned one, or 0.0 for -0.0.
    EXPECT_TRUE(SameValue(*result, c.expected));
  }
}

// Tries both sides of the limit: 127 levels are read, and the bracket that opens level 128 is
// itself the last byte read.
TEST(ReadJson, LimitsNestingTo127Levels) {
  // Wraps a 1 in the given number of levels: nested(2, "[", "]") gives "[[1]]".
  const auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(read_json(nested(127, "[", "]")).has_value());
  EXPECT_TRUE(read_json(nested(127, "{\"a\":", "}")).has_value());

  struct Case {
    std::string input;
    std::string message;
  };
  // Arrays and objects share one count, so an empty object inside 127 arrays already fails. Each
  // {"a": takes 5 bytes, so 127 of them end at column 635 and the next brace is at 636. The row of
  // 100000 brackets that are never closed shows that the limit is reported before the missing end
  // is noticed.
  const Case cases[] = {
      {nested(128, "[", "]"), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '[') + "{}" + std::string(127, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {nested(100000, "[", "]"), "recursion limit exceeded at line 1 column 128"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
      {nested(100000, "{\"a\":", "}"), "recursion limit exceeded at line 1 column 636"},
  };
  for (const Case& c : cases) {
    // The inputs run to 600,001 bytes, so only their start goes into a failure message.
    SCOPED_TRACE(c.input.substr(0, 20));
    const auto result = read_json(c.input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Reads one very long string full of escapes and two-byte characters, then further members, to
// show that size alone neither fails nor cuts off a reading.
TEST(ReadJson, ReadsFiftyMegabytes) {
  std::string piece = "abc\\n\xc3\xa4";  // 4 + 2 bytes read, 7 + 2 written
  std::string text = "{\"big\":\"";
  // The division rounds down: at 7 bytes a piece this is 7,142,857 repeats, or 49,999,999 bytes.
  const std::size_t repeats = 50'000'000 / piece.size();
  // Reserved up front so that the millions of appends in the loop never move the text.
  text.reserve(text.size() + repeats * piece.size() + 16);
  for (std::size_t i = 0; i < repeats; ++i) text += piece;
  text += "\",\"n\":[1,2.5,\"x\"]}";

  const auto result = read_json(text);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const json& big = (*result)["big"];
  ASSERT_TRUE(big.is_string());
  // Taken by reference, as a copy would need another 43 million bytes or so. The is_string check
  // comes first because get_ref throws on another kind.
  const std::string& decoded = big.get_ref<const std::string&>();
  // A piece decodes to 6 bytes: three letters, one line feed from the two-byte escape, and the two
  // bytes of the last character.
  EXPECT_EQ(decoded.size(), repeats * 6);
  // Two whole pieces, to cover the seam between them. The literal is split before the second "abc"
  // because those letters are hex digits and would otherwise join the \xa4 escape.
  EXPECT_EQ(decoded.substr(0, 12), "abc\n\xc3\xa4" "abc\n\xc3\xa4");
  // The member after the long string shows that reading went on correctly behind it.
  EXPECT_TRUE(SameValue((*result)["n"], json::array({std::uint64_t{1}, 2.5, "x"})));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
