/*
 * Checks what render_phrase puts out for parsed phrases: the text, the caret's distance from the
 * end in characters, and whether the clipboard sequence remains. One table runs with a fixed day
 * and a shared set of answers, and the last test takes a phrase through the parser, the key check
 * and the answering step to the render. Tokens view their phrase, so each phrase has to stay alive
 * until its render has returned.
 */
#include "core/templates/render.h"

#include <gtest/gtest.h>

#include <string>

#include "core/templates/fill_ins.h"
#include "core/templates/tokens.h"

namespace lumaket::templates {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

const CalendarDate MARCH_5_2024 = year{2024} / month{3} / day{5};

TEST(RenderPhrase, FillsInAndMeasuresTheCursor) {
  struct Case {
    std::string phrase;
    std::string expected_text;
    std::optional<std::size_t> expected_offset;
    bool expected_clipboard = false;
  };
  // Keyed through fill_in_key because render_phrase looks answers up by that key; a raw "Priority"
  // would not be found. Paste and Nested hold variable syntax to show that it is not expanded.
  FillInAnswers answers;
  answers.lists[fill_in_key("Priority")] = "High";
  answers.lists[fill_in_key("Paste")] = "{{clipboard}}";
  answers.lists[fill_in_key("Nested")] = "{{date}}";
  answers.dates[fill_in_key("Due")] = MARCH_5_2024;
  // An offset of 0 means a caret at the very end, while nullopt means no cursor at all. In
  // "A{{cursor}}B{{cursor}}C" the first cursor is met after 1 character of 3, giving 2; the second
  // writes nothing and changes nothing. "{{list:{{clipboard}}" is an unanswered list named
  // "{{clipboard", yet its raw text contains the clipboard sequence.
  const Case cases[] = {
      {"", "", std::nullopt},
      {"no variables", "no variables", std::nullopt},
      {"Dear {{cursor}},", "Dear ,", 1},
      {"{{cursor}}", "", 0},
      {"A{{cursor}}B{{cursor}}C", "ABC", 2},
      // 12 bytes, 8 UTF-16 units, 7 characters after the caret.
      {"{{cursor}}Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x91\x8B",
       "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x91\x8B", 7},
      {"{{cursor}} {{date}}", " 03/05/2024", 11},
      {"{{date}} {{date:yyyy-mm-dd}} {{date:weekday, month d, yyyy}}",
       "03/05/2024 2024-03-05 Tuesday, March 5, 2024", std::nullopt},
      {"{{cursor}}{{clipboard}}", "{{clipboard}}", 13, true},
      {"{{cursor}}{{list:Unanswered}}", "{{list:Unanswered}}", 19},
      {"{{list: Unanswered }}", "{{list: Unanswered }}", std::nullopt},
      {"[{{list: PRIORITY }}]", "[High]", std::nullopt},
      {"{{pickdate:Due|dd/mm/yyyy}} {{pickdate: due }}", "05/03/2024 03/05/2024", std::nullopt},
      {"{{pickdate:Later|yyyy-mm-dd}}", "{{pickdate:Later|yyyy-mm-dd}}", std::nullopt},
      // Answers are plain text, never read as variables again.
      {"{{list:Paste}}", "{{clipboard}}", std::nullopt, true},
      {"{{list:Nested}}{{cursor}}", "{{date}}", 0},
      // Malformed variables pass through; the clipboard sequence is found
      // in the output wherever it comes from.
      {"{{ cursor }} {{{clipboard}}}", "{{ cursor }} {{{clipboard}}}", std::nullopt, true},
      {"{{list:{{clipboard}}", "{{list:{{clipboard}}", std::nullopt, true},
      {"{{clip{{list:Priority}}board}}", "{{clipHighboard}}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    const RenderedPhrase rendered =
        render_phrase(parse_template(c.phrase), MARCH_5_2024, answers);
    EXPECT_EQ(rendered.text, c.expected_text);
    EXPECT_EQ(rendered.cursor_offset_from_end, c.expected_offset);
    EXPECT_EQ(rendered.clipboard_left, c.expected_clipboard);
  }
}

TEST(RenderPhrase, UnansweredListCountsAsWrittenAfterTheCursor) {
  const RenderedPhrase rendered =
      render_phrase(parse_template("{{cursor}}{{list:Priority}}"), MARCH_5_2024, {});
  EXPECT_EQ(rendered.text, "{{list:Priority}}");
  // 2 braces, 5 for "list:", 8 for the name and 2 braces make 17.
  EXPECT_EQ(rendered.cursor_offset_from_end, 17u);
}

// A phrase with a list answered through a differently spelled key, a cursor
// and an unanswered date, taken through every step of a render.
TEST(RenderPhrase, WorkedExampleEndToEnd) {
  const std::string phrase =
      "Priority: {{list:Priority}}{{cursor}} by {{pickdate:Due|yyyy-mm-dd}}";
  const std::vector<storage::ChoiceList> choice_lists = {{"Priority", {"Low", "High"}}};
  const json values = json::parse(R"({"priority": "high"})");

  const auto tokens = parse_template(phrase);
  const auto fill_ins = collect_fill_ins(tokens);
  ASSERT_TRUE(check_answer_keys(fill_ins, &values).has_value());
  const auto answered = answer_fill_ins(fill_ins, &values, choice_lists);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  // The phrase has no {{date}}, so the current day cannot change the result.
  const RenderedPhrase rendered = render_phrase(tokens, local_today(), answered->answers);

  EXPECT_EQ(rendered.text, "Priority: High by {{pickdate:Due|yyyy-mm-dd}}");
  // The 4 characters of " by " plus the 27 of the unanswered variable as written.
  EXPECT_EQ(rendered.cursor_offset_from_end, 31u);
  EXPECT_FALSE(rendered.clipboard_left);
  EXPECT_EQ(answered->entries,
            (std::vector<FillInEntry>{{"Priority", FillInKind::List, true, {"Low", "High"}},
                                      {"Due", FillInKind::Date, false, {}}}));
  // The rendered text keeps the format as written, whereas the unresolved list names the label
  // only.
  EXPECT_EQ(answered->unresolved, std::vector<std::string>{"{{pickdate:Due}}"});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::templates
