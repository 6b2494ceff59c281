/*
 * Drives render_snippet through a fixture that stores one phrase with a binding and a choice list,
 * sends JSON arguments and compares the whole reply. The cases follow the handler's order: the
 * snippet is resolved, the shape of values is checked, the choice lists are read, and only then
 * are answers matched to fill-ins. Cases with two faults, or with a dropped table, show which step
 * answers first.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcp/tools/tools.h"
#include "support/temp_library.h"
#include "support/tool_outcome.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::insert_binding;
using testing::insert_snippet;
using testing::json_value;
using testing::outcome_text;
using testing::TempLibrary;

constexpr const char* ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A library holding one snippet with `phrase`, id ID, title "T", binding ;r,
// and the choice list Priority (Low, High).
class RenderSnippet : public ::testing::Test {
 protected:
  // Only inserts, so a test that stores a second phrase must delete the earlier rows itself.
  void store(const std::string& phrase) {
    lib_.exec(
        "INSERT INTO choice_lists(name, options, updated_at) "
        "VALUES('Priority', '[\"Low\",\"High\"]', 0);");
    insert_snippet(lib_, {.id = ID, .phrase = phrase});
    insert_binding(lib_, ID, ";r");
  }
  std::string render(std::string_view arguments) {
    return outcome_text(render_snippet(lib_.library(), json_value(arguments)));
  }
  // The expected output for the snippet: `head` holds the keys
  // cursorOffsetFromEnd and fillIns; `text` and `unresolved` are JSON.
  static std::string output(const std::string& head, const std::string& text,
                            const std::string& unresolved) {
    // The keys stand in alphabetical order because nlohmann::json keeps object keys sorted; that
    // is why `head` can come first.
    return "{" + head + R"(,"id":")" + ID + R"(","text":)" + text +
           R"(,"title":"T","unresolved":)" + unresolved + "}";
  }
  TempLibrary lib_;
};

// Labels and options match ignoring case, and the option is written as stored: high becomes High.
// The reply names an open date by its label alone, while the text keeps the variable with its
// format.
TEST_F(RenderSnippet, AnswersFillInsAndReportsWhatIsLeft) {
  store("Priority: {{list:Priority}}{{cursor}} by {{pickdate:Due|yyyy-mm-dd}}");
  // The cursor stands after High, so 31 is the length of what follows: 4 for " by " and 27 for the
  // date variable left in place.
  EXPECT_EQ(render(R"({"binding":";r","values":{"priority":"high"}})"),
            output(R"("cursorOffsetFromEnd":31,"fillIns":[)"
                   R"({"answered":true,"kind":"list","label":"Priority","options":["Low","High"]},)"
                   R"({"answered":false,"kind":"date","label":"Due"}])",
                   R"("Priority: High by {{pickdate:Due|yyyy-mm-dd}}")",
                   R"(["{{pickdate:Due}}"])"));
  // The id is accepted in upper case without hyphens, and the label " Due " with blanks around it.
  // The date 2024-3-5 is padded by the format to 10 characters, so the offset is 4 + 10 = 14.
  EXPECT_EQ(render(R"({"id":"0F8FAD5BD9CB469FA16570867728950E",)"
                   R"("values":{" Due ":"2024-3-5","Priority":"Low"}})"),
            output(R"("cursorOffsetFromEnd":14,"fillIns":[)"
                   R"({"answered":true,"kind":"list","label":"Priority","options":["Low","High"]},)"
                   R"({"answered":true,"kind":"date","label":"Due"}])",
                   R"("Priority: Low by 2024-03-05")", "[]"));
}

// Leaving values out, giving null and giving an empty object all mean no answers. A phrase without
// a cursor variable reports null, which differs from 0, a cursor at the very end.
TEST_F(RenderSnippet, PassesPhrasesWithoutVariablesThrough) {
  struct Case {
    std::string phrase;
    std::string values;
    std::string expected;
  } cases[] = {
      {"Thanks!\n", "",
       output(R"("cursorOffsetFromEnd":null,"fillIns":[])", R"("Thanks!\n")", "[]")},
      {"", R"(,"values":{})", output(R"("cursorOffsetFromEnd":null,"fillIns":[])", R"("")", "[]")},
      {"{{ broken }", R"(,"values":null)",
       output(R"("cursorOffsetFromEnd":null,"fillIns":[])", R"("{{ broken }")", "[]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    // store inserts the same id, binding and list name again, so the rows of the case before have
    // to go.
    lib_.exec("DELETE FROM bindings; DELETE FROM snippets; DELETE FROM choice_lists;");
    store(c.phrase);
    EXPECT_EQ(render(R"({"binding":";r")" + c.values + "}"), c.expected);
  }
}

// The clipboard is used twice and comes first in the phrase, yet is reported once and last,
// because the handler adds it after the open fill-ins. No choice list is called Size, which gives
// empty options and no error.
TEST_F(RenderSnippet, ListsTheClipboardOnceAfterTheFillIns) {
  store("{{clipboard}} {{list:Size}} {{clipboard}}{{cursor}}");
  EXPECT_EQ(render(R"({"id":")" + std::string(ID) + R"("})"),
            output(R"("cursorOffsetFromEnd":0,"fillIns":[)"
                   R"({"answered":false,"kind":"list","label":"Size","options":[]}])",
                   R"("{{clipboard}} {{list:Size}} {{clipboard}}")",
                   R"(["{{list:Size}}","{{clipboard}}"])"));
}

// The last two cases pass the check and reach the dropped table, which proves that the other four
// were answered before the read.
TEST_F(RenderSnippet, ChecksValuesBeforeReadingChoiceLists) {
  store("Hello {{list:Priority}}");
  // Choice lists can no longer be read: only the values check can answer.
  lib_.exec("DROP TABLE choice_lists;");
  struct Case {
    std::string values;
    std::string expected;
  } cases[] = {
      {R"("high")", "error: values must be an object of label to answer"},
      {R"(["high"])", "error: values must be an object of label to answer"},
      {"5", "error: values must be an object of label to answer"},
      {"false", "error: values must be an object of label to answer"},
      {"null", "error: Lumaket could not read its library"},
      {"{}", "error: Lumaket could not read its library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    EXPECT_EQ(render(R"({"binding":";r","values":)" + c.values + "}"), c.expected);
  }
}

// The second case has two faults: bindings are compared with case, so ;R finds nothing, and that
// is reported before the malformed values are looked at. 02/29/2024 is a real day and is refused
// for its form alone.
TEST_F(RenderSnippet, ReturnsRefusalsOfTheResolverAndTheAnswers) {
  store("Hello {{list:Priority}} {{pickdate:Due}}");
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"values":{}})", "error: Give either id or binding"},
      {R"({"binding":";R","values":5})", "error: No snippet matches"},
      {R"({"binding":";r","values":{"Zone":"x"}})",
       "error: Zone is not a fill-in of this snippet; its fill-ins are: Priority, Due"},
      {R"({"binding":";r","values":{"Priority":"Urgent"}})",
       "error: Urgent is not an option for Priority; choose one of: Low, High"},
      {R"({"binding":";r","values":{"Due":"02/29/2024"}})",
       "error: Due must be a date as YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(render(c.arguments), c.expected);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
