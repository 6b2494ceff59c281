/*
 * Drives search_snippets with JSON arguments against temporary libraries and checks which snippets
 * come back, in what order, and how the page relates to total and truncated. Table rows pair an
 * argument string with the expected result, and search_text flattens an outcome to one line so
 * that lists, counts and errors compare the same way. Hidden snippets are planted beside visible
 * ones through insert_row, so a leak shows up as an extra title or a higher total. One test runs
 * on a library without tables to fix that argument errors come before any read.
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

// "title, title, ...|total|truncated" of a search, or "error: " + message.
std::string search_text(storage::SnippetLibrary& library, std::string_view arguments) {
  auto outcome = search_snippets(library, json_value(arguments));
  if (!outcome) return outcome_text(outcome);
  const nlohmann::json result = testing::outcome_value(outcome);
  std::string titles;
  // A const json does not insert on operator[], so the key must exist; search_snippets writes
  // snippets, total and truncated on every success, even when nothing matched.
  for (const auto& summary : result["snippets"]) {
    // The comma waits until titles holds text, so a search without matches starts with the bar, as
    // in "|0|false".
    if (!titles.empty()) titles += ", ";
    titles += summary["title"].get<std::string>();
  }
  return titles + "|" + result["total"].dump() + "|" + result["truncated"].dump();
}

// The default scope and enabled flag give a row that assistants may see unless its category is
// clinical; fields not set here keep SnippetRow's own defaults.
void insert_row(TempLibrary& lib, std::string title, std::string category,
                std::string scope = "personal", int enabled = 1) {
  testing::SnippetRow row;
  row.title = std::move(title);
  row.category = std::move(category);
  row.scope = std::move(scope);
  row.enabled = enabled;
  insert_snippet(lib, row);
}

TEST(SearchSnippets, CapsTheLimitAndCountsEveryVisibleMatch) {
  // Notes 001 to 105, all visible, plus hidden ones that must not count.
  TempLibrary lib(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
      "INSERT INTO snippets(id, title, category, replacement, updated_at) "
      "SELECT printf('%08x-0000-4000-8000-000000000000', i), printf('Note %03d', i), "
      "'Work', 'p', 0 FROM n;");
  // Each of these three fails a different condition of is_assistant_visible: disabled, enterprise
  // scope, clinical category. Counting one of them would push total past 105.
  insert_row(lib, "Note hidden 1", "Work", "personal", 0);
  insert_row(lib, "Note hidden 2", "Work", "enterprise");
  insert_row(lib, "Note hidden 3", "Clinical");
  // An absent or null limit means 20. 500 is lowered to 100, and so is 18446744073709551615, the
  // largest unsigned 64-bit value, which shows that a huge limit is clamped and not refused.
  struct Case {
    std::string arguments;
    std::size_t count;
    std::string last;
  } cases[] = {
      {R"({})", 20, "Note 020"},
      {R"({"limit":null})", 20, "Note 020"},
      {R"({"limit":1})", 1, "Note 001"},
      {R"({"limit":100})", 100, "Note 100"},
      {R"({"limit":500})", 100, "Note 100"},
      {R"({"limit":18446744073709551615})", 100, "Note 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto outcome = search_snippets(lib.library(), json_value(c.arguments));
    ASSERT_TRUE(outcome) << outcome.error().message;
    const nlohmann::json result = testing::outcome_value(outcome);
    const auto& snippets = result["snippets"];
    // ASSERT, not EXPECT: front() and back() below need a non-empty array.
    ASSERT_EQ(snippets.size(), c.count);
    EXPECT_EQ(snippets.front()["title"], "Note 001");
    EXPECT_EQ(snippets.back()["title"], c.last);
    // The loop in search_snippets goes on counting after the page is full, so total is 105 for
    // each limit, and truncated holds even at the cap because 105 > 100.
    EXPECT_EQ(result["total"], 105);
    EXPECT_EQ(result["truncated"], true);
  }
}

TEST(SearchSnippets, RefusesBadArgumentsBeforeReadingTheLibrary) {
  // No tables at all: any read would fail, so these errors come first.
  auto library = testing::library_with_tables("");
  // Rows with two bad arguments pin the order of checks: query, then category, then limit. 20.0
  // and 2e1 are whole in value but parse as doubles, so they are refused. The last row has only
  // good arguments and therefore reaches the library, where the read fails.
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"limit":0})", "error: limit must be a positive whole number"},
      {R"({"limit":-1})", "error: limit must be a positive whole number"},
      {R"({"limit":-9223372036854775808})", "error: limit must be a positive whole number"},
      {R"({"limit":1.5})", "error: limit must be a positive whole number"},
      {R"({"limit":20.0})", "error: limit must be a positive whole number"},
      {R"({"limit":2e1})", "error: limit must be a positive whole number"},
      {R"({"limit":1e300})", "error: limit must be a positive whole number"},
      {R"({"limit":"10"})", "error: limit must be a positive whole number"},
      {R"({"limit":true})", "error: limit must be a positive whole number"},
      {R"({"limit":[5]})", "error: limit must be a positive whole number"},
      {R"({"limit":{}})", "error: limit must be a positive whole number"},
      {R"({"query":5,"limit":0})", "error: query must be a string"},
      {R"({"category":["Work"],"limit":0})", "error: category must be a string"},
      {R"({"query":"x","category":null,"limit":3})",
       "error: Lumaket could not read its library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(search_text(*library, c.arguments), c.expected);
  }
}

TEST(SearchSnippets, KeepsVisibleSnippetsOfTheGivenCategory) {
  TempLibrary lib;
  insert_row(lib, "Weekly report", "Work");
  insert_row(lib, "Monthly report", " Work");
  insert_row(lib, "report draft", "");
  // Hidden in three ways while still containing "report"; the blanks around "clinical" do not
  // help, as the visibility check trims the stored category.
  insert_row(lib, "Old report", "Work", "personal", 0);
  insert_row(lib, "Corp report", "Work", "enterprise");
  insert_row(lib, "Ward report", " clinical\t");
  // Lacks the word "report", so it appears only in the cases whose query is missing or blank.
  insert_row(lib, "Lunch", "Work");
  // With three matches, limit 3 gives 3|false, while limit 2 lists two titles, still counts the
  // third and gives 3|true. A category of "" or only blanks selects snippets stored with an empty
  // category, whereas null means no filter. " Work" finds just the one stored as "Work", because
  // the argument is trimmed and the stored text is not.
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({"query":"report"})", "report draft, Monthly report, Weekly report|3|false"},
      {R"({"query":"report","limit":3})", "report draft, Monthly report, Weekly report|3|false"},
      {R"({"query":"report","limit":2})", "report draft, Monthly report|3|true"},
      {R"({"query":"report","category":" work\n"})", "Weekly report|1|false"},
      {R"({"query":"report","category":" Work"})", "Weekly report|1|false"},
      {R"({"query":"report","category":"WORK"})", "Weekly report|1|false"},
      {R"({"query":"report","category":""})", "report draft|1|false"},
      {R"({"query":"report","category":" \u3000"})", "report draft|1|false"},
      {R"({"query":"report","category":"clinical"})", "|0|false"},
      {R"({"category":"Work"})", "Lunch, Weekly report|2|false"},
      {R"({"query":"nothing like it"})", "|0|false"},
      {R"({"query":"  \t\n","category":null})",
       "report draft, Monthly report, Lunch, Weekly report|4|false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(search_text(lib.library(), c.arguments), c.expected);
  }
}

TEST(SearchSnippets, SummarisesEachMatchWithItsFirstEnabledBinding) {
  TempLibrary lib;
  // The id is fixed because the expected JSON spells it out; the other two ids are spliced in from
  // what insert_snippet returns.
  const std::string address = insert_snippet(
      lib, {.id = "0f8fad5b-d9cb-469f-a165-70867728950e", .title = "Address",
            .category = "Personal", .phrase = "1 Main St\n{{cursor}}", .favorite = 1});
  // Disabled, so it can lead the search here but must not be shown; the summary has to carry
  // ;addr.
  insert_binding(lib, address, ";old", "text", 0);
  insert_binding(lib, address, ";addr");
  // Its only binding is disabled, so the summary must say null and not leave the key out.
  const std::string gone = insert_snippet(lib, {.title = "Gone", .phrase = "x ;old"});
  insert_binding(lib, gone, ";gone", "text", 0);
  const std::string keyed = insert_snippet(lib, {.title = "Keyed", .phrase = "x ;old"});
  // The text binding goes in first, yet the shortcut is expected in the summary, so insertion
  // order does not decide which is first.
  insert_binding(lib, keyed, ";t");
  insert_binding(lib, keyed, "Ctrl+2", "shortcut");

  // ;old is found through the disabled binding and in the phrases alike.
  EXPECT_EQ(outcome_text(search_snippets(lib.library(), json_value(R"({"query":";old"})"))),
            R"({"snippets":[{"binding":";addr","category":"Personal","enabled":true,)"
            R"("favorite":true,"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("preview":"1 Main St\n{{cursor}}","readOnly":false,"scope":"personal",)"
            R"("title":"Address"},)"
            R"({"binding":null,"category":"Work","enabled":true,"favorite":false,"id":")" +
                gone +
                R"(","preview":"x ;old","readOnly":false,"scope":"personal","title":"Gone"},)"
                R"({"binding":"Ctrl+2","category":"Work","enabled":true,"favorite":false,"id":")" +
                keyed +
                R"(","preview":"x ;old","readOnly":false,"scope":"personal","title":"Keyed"}],)"
                R"("total":3,"truncated":false})");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
