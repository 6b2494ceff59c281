/*
 * Checks the phrase parser in three ways: tables of phrases with their expected split, a second,
 * plainer parser that must give the same tokens on generated phrases, and very long phrases with
 * no variable in them. describe turns tokens into lines for the table, and expect_invariant checks
 * the properties that hold for any phrase, including where each view points, which comparing
 * tokens by value does not show. Tokens are views, so each test keeps its phrase in a named string
 * while they are in use. parse_date_format has a table of its own, since the plainer parser calls
 * it too.
 */
#include "core/templates/tokens.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/text.h"

namespace lumaket::templates {
namespace LUMAKET_UNITY_ID {

// "default" marks a missing format, so {{date}} and {{date:mm/dd/yyyy}} stay distinct here
// although both render alike.
std::string format_name(std::optional<DateFormat> format) {
  if (!format) return "default";
  switch (*format) {
    case DateFormat::MmDdYyyy: return "MmDdYyyy";
    case DateFormat::YyyyMmDd: return "YyyyMmDd";
    case DateFormat::DdMmYyyy: return "DdMmYyyy";
    case DateFormat::MonthDYyyy: return "MonthDYyyy";
    case DateFormat::MonDYyyy: return "MonDYyyy";
    case DateFormat::WeekdayMonthDYyyy: return "WeekdayMonthDYyyy";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new format is not handled.
  return "?";
}

// One readable line per token, so that a failing case shows the whole split.
std::vector<std::string> describe(const std::vector<TemplateToken>& tokens) {
  std::vector<std::string> out;
  for (const TemplateToken& t : tokens) {
    const std::string text(t.text);
    const std::string raw(t.raw);
    switch (t.kind) {
      case TokenKind::Text: out.push_back("text<" + text + ">"); break;
      case TokenKind::Date: out.push_back("date " + format_name(t.format)); break;
      case TokenKind::Clipboard: out.push_back("clipboard"); break;
      case TokenKind::Cursor: out.push_back("cursor"); break;
      // List and pickdate lines carry raw as well, because text has lost the blanks around the
      // name and, for pickdate, the spelling of the format.
      case TokenKind::List: out.push_back("list<" + text + "> " + raw); break;
      case TokenKind::PickDate:
        out.push_back("pickdate<" + text + "> " + format_name(t.format) + " " + raw);
        break;
    }
  }
  return out;
}

// The guarantees every split must keep, whatever the phrase: the raw views
// are consecutive slices of the phrase that cover it exactly, Text tokens are
// non-empty and never adjacent, and names are trimmed, non-empty views inside
// their variable.
void expect_invariant(std::string_view phrase,
                      const std::vector<TemplateToken>& tokens) {
  // Where the next raw view must begin. For an empty phrase the loop is skipped and the final
  // check compares the start with itself.
  const char* next = phrase.data();
  bool previous_was_text = false;
  for (const TemplateToken& t : tokens) {
    // A fatal failure leaves only this helper, not the calling test; it stops here since the
    // positions that follow would be off too.
    ASSERT_EQ(t.raw.data(), next) << "gap or overlap";
    ASSERT_FALSE(t.raw.empty());
    next = t.raw.data() + t.raw.size();
    const bool is_text = t.kind == TokenKind::Text;
    EXPECT_FALSE(is_text && previous_was_text) << "adjacent Text tokens";
    previous_was_text = is_text;
    if (is_text) {
      EXPECT_EQ(t.text.data(), t.raw.data());
      EXPECT_EQ(t.text.size(), t.raw.size());
    } else {
      EXPECT_TRUE(t.raw.starts_with("{{") && t.raw.ends_with("}}")) << t.raw;
    }
    if (t.kind == TokenKind::List || t.kind == TokenKind::PickDate) {
      EXPECT_FALSE(t.text.empty());
      EXPECT_EQ(trim(t.text), t.text);
      // Compares addresses: the name has to be a slice of this very variable, not equal text from
      // elsewhere.
      EXPECT_GE(t.text.data(), t.raw.data());
      EXPECT_LE(t.text.data() + t.text.size(), t.raw.data() + t.raw.size());
    }
    if (t.kind == TokenKind::PickDate) {
      EXPECT_TRUE(t.format.has_value());
    }
    if (t.kind != TokenKind::Date && t.kind != TokenKind::PickDate) {
      EXPECT_FALSE(t.format.has_value());
    }
  }
  EXPECT_EQ(next, phrase.data() + phrase.size()) << "phrase not covered";
}

TEST(ParseTemplate, SplitsPhrases) {
  struct Case {
    std::string phrase;
    std::vector<std::string> expected;
  };
  // "{{{date}}}" is first tried from its first brace with the inner text "{date", fails, and
  // succeeds one brace further on, leaving "{" and "}" as text. In "{{pickdate:Due|x|y}}" the
  // first bar ends the label, so "x|y" is the format and matches no name. A list accepts any name
  // that is not blank, hence "{{list:{{cursor}}" is one list token and its cursor is not found,
  // unlike in "{{foo{{cursor}}".
  const Case cases[] = {
      {"", {}},
      {"plain text", {"text<plain text>"}},
      {"{{date}}", {"date default"}},
      {"{{DATE}}", {"text<{{DATE}}>"}},
      {"{{Date}}", {"text<{{Date}}>"}},
      {"{{ date }}", {"text<{{ date }}>"}},
      {"{{ cursor }}", {"text<{{ cursor }}>"}},
      {"{{foo}}", {"text<{{foo}}>"}},
      {"{{date:YYYY-MM-DD}}", {"date YyyyMmDd"}},
      {"{{date:  yyyy-mm-dd }}", {"date YyyyMmDd"}},
      {"{{date:%Y-%m-%d}}", {"text<{{date:%Y-%m-%d}}>"}},
      {"{{date:iso}}", {"text<{{date:iso}}>"}},
      {"{{date:}}", {"text<{{date:}}>"}},
      {"{{ date:yyyy-mm-dd}}", {"text<{{ date:yyyy-mm-dd}}>"}},
      {"{{date:Weekday, Month D, YYYY}}", {"date WeekdayMonthDYyyy"}},
      {"{{date:mon d, yyyy}}{{date:dd/mm/yyyy}}", {"date MonDYyyy", "date DdMmYyyy"}},
      {"{{list: Priority }}", {"list<Priority> {{list: Priority }}"}},
      {"{{list:   }}", {"text<{{list:   }}>"}},
      {"{{list:}}", {"text<{{list:}}>"}},
      {"{{list:a:b}}", {"list<a:b> {{list:a:b}}"}},
      {"{{pickdate:Due}}", {"pickdate<Due> MmDdYyyy {{pickdate:Due}}"}},
      {"{{pickdate: Due | dd/mm/yyyy }}",
       {"pickdate<Due> DdMmYyyy {{pickdate: Due | dd/mm/yyyy }}"}},
      {"{{pickdate:|mm/dd/yyyy}}", {"text<{{pickdate:|mm/dd/yyyy}}>"}},
      {"{{pickdate:Due|}}", {"text<{{pickdate:Due|}}>"}},
      {"{{pickdate:Due|x|y}}", {"text<{{pickdate:Due|x|y}}>"}},
      {"{{clipboard}}", {"clipboard"}},
      {"{{cursor}}{{cursor}}", {"cursor", "cursor"}},
      {"{{date {{cursor}}", {"text<{{date >", "cursor"}},
      {"{{{date}}}", {"text<{>", "date default", "text<}>"}},
      {"{{}}", {"text<{{}}>"}},
      {"{{", {"text<{{>"}},
      {"a {{ b", {"text<a {{ b>"}},
      {"}}{{cursor}}", {"text<}}>", "cursor"}},
      // A malformed candidate is rescanned from its second brace, so a
      // variable that starts inside it is still found.
      {"{{foo{{cursor}}", {"text<{{foo>", "cursor"}},
      {"{{list:{{cursor}}", {"list<{{cursor> {{list:{{cursor}}"}},
      // Multi-byte characters around and inside braces stay whole.
      {"\xC3\xA9{{cursor}}\xF0\x9F\x91\x8B", {"text<\xC3\xA9>", "cursor", "text<\xF0\x9F\x91\x8B>"}},
      {"{{list:Gr\xC3\xBC\xC3\x9F" "e\xE3\x80\x80}}",
       {"list<Gr\xC3\xBC\xC3\x9F" "e> {{list:Gr\xC3\xBC\xC3\x9F" "e\xE3\x80\x80}}"}},
      {"\xE2\x80\x9C{\xE2\x80\x9D{{date}}}\xE2\x80\x9C",
       {"text<\xE2\x80\x9C{\xE2\x80\x9D>", "date default", "text<}\xE2\x80\x9C>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    const auto tokens = parse_template(c.phrase);
    EXPECT_EQ(describe(tokens), c.expected);
    expect_invariant(c.phrase, tokens);
  }
}

TEST(ParseDateFormat, MatchesTrimmedNamesIgnoringAsciiCase) {
  struct Case {
    std::string text;
    std::optional<DateFormat> expected;
  };
  // "mm/dd/yyyyy" begins with a whole format name, but the leftover "y" is not blank, so it is
  // refused. U+00A0 and U+3000 count as White_Space and are trimmed like a tab.
  const Case cases[] = {
      {"mm/dd/yyyy", DateFormat::MmDdYyyy},
      {"YYYY-MM-DD", DateFormat::YyyyMmDd},
      {" \tdd/mm/yyyy\n", DateFormat::DdMmYyyy},
      {"\xC2\xA0Month D, Yyyy\xE3\x80\x80", DateFormat::MonthDYyyy},
      {"mon d, yyyy", DateFormat::MonDYyyy},
      {"WEEKDAY, MONTH D, YYYY", DateFormat::WeekdayMonthDYyyy},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"month  d, yyyy", std::nullopt},     // inner blanks are not folded
      {"March 5, 2024", std::nullopt},      // a name, not a pattern
      {"mm/dd/yyyyy", std::nullopt},
      {"mm/dd/yyyy x", std::nullopt},
      {"\xE2\x80\x8Bmm/dd/yyyy", std::nullopt},  // U+200B is not White_Space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date_format(c.text), c.expected);
  }
}

// The scan exactly as the rules state it, without the shortcuts of the real
// one: one character at a time, a fresh search for "}}" from every "{{", and
// the inner text split at its first colon. The real scan must agree with it
// on every phrase.
std::vector<TemplateToken> reference_parse(std::string_view phrase) {
  // Calls the same trim and parse_date_format as the real classify, so a mistake in either would
  // show up on both sides and go unnoticed by the comparison.
  const auto classify = [](std::string_view raw) -> std::optional<TemplateToken> {
    const std::string_view inner = raw.substr(2, raw.size() - 4);
    if (inner == "clipboard") return TemplateToken{TokenKind::Clipboard, {}, raw, {}};
    if (inner == "cursor") return TemplateToken{TokenKind::Cursor, {}, raw, {}};
    if (inner == "date") return TemplateToken{TokenKind::Date, {}, raw, {}};
    const std::size_t colon = inner.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = inner.substr(0, colon);
    const std::string_view arg = inner.substr(colon + 1);
    if (prefix == "date") {
      const auto format = parse_date_format(arg);
      if (!format) return std::nullopt;
      return TemplateToken{TokenKind::Date, {}, raw, format};
    }
    if (prefix == "list") {
      if (trim(arg).empty()) return std::nullopt;
      return TemplateToken{TokenKind::List, trim(arg), raw, {}};
    }
    if (prefix != "pickdate") return std::nullopt;
    const std::size_t bar = arg.find('|');
    const std::string_view label = trim(arg.substr(0, bar));
    const auto format = bar == std::string_view::npos
                            ? std::optional(DateFormat::MmDdYyyy)
                            : parse_date_format(arg.substr(bar + 1));
    // Label and format are both worked out before either is judged; the real code checks the
    // format first, which gives the same result because either failure means literal text.
    if (label.empty() || !format) return std::nullopt;
    return TemplateToken{TokenKind::PickDate, label, raw, format};
  };
  std::vector<TemplateToken> tokens;
  std::size_t p = 0;
  std::size_t t = 0;
  while (p < phrase.size()) {
    if (phrase.substr(p).starts_with("{{")) {
      const std::size_t close = phrase.find("}}", p + 2);
      // Without a close, p walks on one character at a time to the end; parse_template leaves its
      // loop at once there, with the same tokens.
      if (close != std::string_view::npos) {
        if (const auto token = classify(phrase.substr(p, close + 2 - p))) {
          if (t < p) tokens.push_back({TokenKind::Text, phrase.substr(t, p - t), phrase.substr(t, p - t), {}});
          tokens.push_back(*token);
          p = t = close + 2;
          continue;
        }
      }
    }
    // Moves p past one whole character, also after a rejected candidate: "{" is one byte, so this
    // matches the ++p of parse_template.
    next_char(phrase, p);
  }
  if (t < phrase.size()) tokens.push_back({TokenKind::Text, phrase.substr(t), phrase.substr(t), {}});
  return tokens;
}

TEST(ParseTemplate, AgreesWithTheRulesOnGeneratedPhrases) {
  // Fragments outnumber whole variables so that variables also arise by joining, such as "{{date:"
  // followed by " yyyy-mm-dd}}", and get broken the same way.
  const std::array<std::string_view, 32> pieces = {
      "{", "}", "{{", "}}", ":", "|", "date", "list:", "pickdate:", "cursor",
      "{{date:", "{{list:", "{{pickdate:", "{{cursor}}", "{{date}}",
      "{{clipboard}}", " yyyy-mm-dd}}", "Due|mon d, yyyy}}",
      "clipboard", " ", "\t", "\xC2\xA0", "Due", "yyyy-mm-dd", "dd/mm/yyyy",
      "Mon D, YYYY", "\xC3\xBC", "\xF0\x9F\x91\x8B", "\xE3\x80\x80", "x",
      "\xff", "\xC3"};  // the last two are invalid UTF-8 on purpose
  std::mt19937 random(20240305);  // fixed seed: the same phrases every run
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  // One counter for each TokenKind, indexed by its numeric value; a seventh kind would need a
  // larger array.
  std::array<int, 6> seen{};
  for (int i = 0; i < 5000; ++i) {
    std::string phrase;
    for (int n = length(random); n > 0; --n) phrase += pieces[piece(random)];
    SCOPED_TRACE(phrase);
    const auto tokens = parse_template(phrase);
    expect_invariant(phrase, tokens);
    // string_view compares characters, not addresses, so the invariant check above has to supply
    // the positions.
    ASSERT_EQ(tokens, reference_parse(phrase));
    for (const TemplateToken& t : tokens) ++seen[static_cast<int>(t.kind)];
  }
  // The generator must reach every kind of token for the check to mean much.
  for (const int count : seen) EXPECT_GT(count, 100);
}

TEST(ParseTemplate, LongHostilePhrasesKeepTheInvariant) {
  // Shapes where a naive scan rereads the rest of the phrase for every "{{".
  const std::array<std::string, 3> units = {"{{", "{{date:", "{{pickdate:x|"};
  // With "{{date:" there are 28,572 openings before the one possible "}}"; ForwardFinder searches
  // for it once and reuses the position for the rest.
  for (const std::string& unit : units) {
    std::string phrase;
    while (phrase.size() < 200'000) phrase += unit;
    for (const std::string_view tail : {"", "}}", "x}}"}) {
      const std::string full = phrase + std::string(tail);
      SCOPED_TRACE(unit + "... " + std::string(tail));
      const auto tokens = parse_template(full);
      expect_invariant(full, tokens);
      // Even the last opening fails: "{{}}" and "{{x}}" are no variables, and "{{date:x}}" and
      // "{{pickdate:x|}}" name no format. Rejected text is not emitted piece by piece, so it all
      // ends in a single Text token.
      EXPECT_EQ(tokens.size(), 1u);  // nothing in them is a variable
    }
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::templates
