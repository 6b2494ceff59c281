/*
 * Runs list_categories on temporary libraries and compares its compact reply, so that names, order
 * and counts are checked together. Rows are mostly laid down as plain SQL, which allows spellings
 * and scopes chosen per case; one test goes through save_snippet instead, to see a listing change
 * between two calls. The last test opens libraries that lack tables and expects the reply for a
 * failed read.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "mcp/tools/tools.h"
#include "support/temp_library.h"
#include "support/tool_outcome.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::json_value;
using testing::outcome_text;
using testing::TempLibrary;

// Snippet rows are written as SQL values (title, category, scope, enabled);
// the categories table starts empty unless a case fills it.
std::string snippets_sql(std::string_view values) {
  // SQLite names the columns of a bare VALUES list column1, column2 and so on, so each row must
  // give its four values in this order. The id is drawn afresh for each row, and at least one row
  // is needed, since an empty VALUES list is a syntax error.
  return "INSERT INTO snippets(id, title, category, scope, enabled, replacement, updated_at) "
         "SELECT lower(hex(randomblob(16))), column1, column2, column3, column4, 'p', 0 "
         "FROM (VALUES " + std::string(values) + ");";
}

TEST(ListCategories, FreshLibraryListsTheDefaultsEmpty) {
  TempLibrary lib;
  EXPECT_EQ(outcome_text(list_categories(lib.library())),
            R"({"categories":[{"count":0,"name":"Email"},{"count":0,"name":"Personal"},)"
            R"({"count":0,"name":"Signatures"},{"count":0,"name":"Work"}]})");
}

// The categories are read once per state of the library; a save of the
// server's own that adds one is a new state.
TEST(ListCategories, ShowsACategoryTheServersOwnSaveAdded) {
  TempLibrary lib;
  // The listing before the save matters: if the library went on answering from what it read here,
  // Travel would be missing below.
  ASSERT_TRUE(list_categories(lib.library()));
  ASSERT_TRUE(testing::committed(
      save_snippet(lib.library(), json_value(R"({"phrase":"p","category":"Travel"})"))));
  EXPECT_EQ(outcome_text(list_categories(lib.library())),
            R"({"categories":[{"count":0,"name":"Email"},{"count":0,"name":"Personal"},)"
            R"({"count":0,"name":"Signatures"},{"count":1,"name":"Travel"},)"
            R"({"count":0,"name":"Work"}]})");
}

// A hidden snippet still lends its category name, only not its count: Archive, whose one snippet
// is disabled, is listed with 0. In the non-ASCII case full lower-casing makes both spellings one
// name, but the ASCII fold leaves the first letters different, so the snippet's key is not the
// name's key and the count is 0.
TEST(ListCategories, MergesCaseVariantsAndCountsVisibleSnippets) {
  struct Case {
    std::string name;
    std::string setup;
    std::string expected;
  } cases[] = {
      {"table name wins, ASCII case merged and counted",
       "INSERT INTO categories VALUES('Work');" +
           snippets_sql("('a','work','personal',1),('b','WORK','shared',1)"),
       R"({"categories":[{"count":2,"name":"Work"}]})"},
      {"hidden snippets not counted, clinical names never listed",
       "INSERT INTO categories VALUES('CLINICAL');" +
           snippets_sql("('a','Archive','personal',0),('b','Corp','enterprise',1),"
                        "('c','Clinical','personal',1),('d',' clinical\n','personal',1),"
                        "('e','Corp','personal',0)"),
       R"({"categories":[{"count":0,"name":"Archive"},{"count":0,"name":"Corp"}]})"},
      {"a leading blank is a category of its own, sorted first",
       "INSERT INTO categories VALUES('Work');" +
           snippets_sql("('a',' Work','personal',1)"),
       R"({"categories":[{"count":1,"name":" Work"},{"count":0,"name":"Work"}]})"},
      {"the empty name counts snippets without a category",
       "INSERT INTO categories VALUES('');" +
           snippets_sql("('a','','personal',1),('b','','enterprise',1),('c','  ','personal',1)"),
       R"({"categories":[{"count":1,"name":""}]})"},
      {"non-ASCII case merges the name but is not counted under it",
       "INSERT INTO categories VALUES('\u00C4rzte');" +
           snippets_sql("('a','\u00E4RZTE','personal',1)"),
       "{\"categories\":[{\"count\":0,\"name\":\"\u00C4rzte\"}]}"},
      {"ordered by lower-cased code points",
       "INSERT INTO categories VALUES('b'),('\u00C4'),('A'),('Z');",
       "{\"categories\":[{\"count\":0,\"name\":\"A\"},{\"count\":0,\"name\":\"b\"},"
       "{\"count\":0,\"name\":\"Z\"},{\"count\":0,\"name\":\"\u00C4\"}]}"},
      {"names that need escapes, twice over in the text copy",
       "INSERT INTO categories VALUES('say \"hi\"'),('a\\b'),('t' || char(9, 1));",
       R"({"categories":[{"count":0,"name":"a\\b"},{"count":0,"name":"say \"hi\""},)"
       R"({"count":0,"name":"t\t\u0001"}]})"},
      {"nothing at all", "", R"({"categories":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default categories go first, so that only the names a case sets up can appear.
    TempLibrary lib("DELETE FROM categories;" + c.setup);
    EXPECT_EQ(outcome_text(list_categories(lib.library())), c.expected);
  }
}

// With no name in the categories table, either spelling may be the one kept, so the name is
// compared ignoring case. Both snippets fold to the key travel, a run of 2, whichever spelling is
// shown.
TEST(ListCategories, KeepsOneSpellingOfCategoriesOnlySnippetsUse) {
  TempLibrary lib("DELETE FROM categories;" +
                  snippets_sql("('a','travel','personal',1),('b','Travel','personal',1)"));
  const nlohmann::json result = testing::outcome_value(list_categories(lib.library()));
  const auto& entries = result["categories"];
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_TRUE(ascii_iequals(entries[0]["name"].get<std::string>(), "travel")) << entries.dump();
  EXPECT_EQ(entries[0]["count"], 2);
}

// The second library has a snippets table but none for categories, so an unreadable list of names
// must fail the call, not pass for an empty list.
TEST(ListCategories, ReportsStorageFailures) {
  struct Case {
    std::string tables;
  } cases[] = {
      {""},
      {"CREATE TABLE snippets(id, title, category, replacement, scope, enabled, favorite, "
       "version, updated_at);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables);
    auto library = testing::library_with_tables(c.tables);
    EXPECT_EQ(outcome_text(list_categories(*library)),
              "error: Lumaket could not read its library");
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
