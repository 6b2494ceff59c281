/*
 * Runs searches, category listings and choice list loads against temporary SQLite libraries and
 * compares the rows, the order or the exact error text that comes back. Each test fills its own
 * TempLibrary, so no rows carry over between tests. Searches can be answered by SQL statements or
 * by a snapshot, and set_read_path picks the way on one library so that both meet identical rows.
 * The search statement's builder, its predicted length and its early refusal are also checked
 * directly, with the fully built statement as the reference.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/search_statement.h"
#include "core/storage/statement.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::insert_binding;
using lumaket::testing::insert_snippet;
using lumaket::testing::LogCapture;
using lumaket::testing::snippets_of;
using lumaket::testing::TempLibrary;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Keeps the order and any duplicates, so callers can assert the order of results as well as their
// content.
std::vector<std::string> found_titles(const std::vector<Snippet>& snippets) {
  std::vector<std::string> out;
  for (const auto& s : snippets) out.push_back(s.title);
  return out;
}

TEST(FindSnippets, EveryWordMatchesLiterallyInSomeField) {
  TempLibrary lib;
  insert_snippet(lib, {.title = "Kind regards", .category = "Email", .phrase = "Best wishes"});
  insert_snippet(lib, {.title = "Sale", .phrase = "100% off"});
  insert_snippet(lib, {.title = "Count", .phrase = "100 pieces"});
  insert_snippet(lib, {.title = "Under", .phrase = "a_b"});
  insert_snippet(lib, {.title = "Plain", .phrase = "axb"});
  insert_snippet(lib, {.title = "Path", .phrase = "see C:\\temp now"});
  insert_snippet(lib, {.title = "Upper accent", .phrase = "CAF\xC3\x89"});
  insert_snippet(lib, {.title = "Mixed", .phrase = "Cafe"});
  insert_snippet(lib, {.title = "Shout", .phrase = "CAFE"});
  // The title lacks the semicolon, so the query ";sig" can be met only through the binding's
  // value.
  insert_binding(lib, insert_snippet(lib, {.title = "Signature", .favorite = 1}), ";sig", "text",
                 0);
  // The titles are compared in order: "100" gives Count before Sale because the two rows differ
  // only by title in the list order.
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  };
  // Words may match in different fields but must all match in one snippet: "regards 100" finds
  // nothing, as no row holds both. "%" and "_" are plain characters, so "a_b" must not find "axb".
  // Case is ignored for ASCII letters only, so a lower-case accented letter does not find its
  // upper-case form.
  const Case cases[] = {
      {"Best  regards", {"Kind regards"}},
      {"regards email BEST", {"Kind regards"}},
      {"100%", {"Sale"}},
      {"100", {"Count", "Sale"}},
      {"a_b", {"Under"}},
      {"C:\\temp", {"Path"}},
      {"caf\xC3\xA9", {}},
      {"cafe", {"Mixed", "Shout"}},
      {";sig", {"Signature"}},
      {"\xE3\x80\x80;SIG\t", {"Signature"}},  // U+3000 is white space too
      {"regards 100", {}},
  };
  // The statements, then the snapshot that stands for them.
  for (const bool snapshot : {false, true}) {
    lib.library().set_read_path(testing::comparison_path(snapshot));
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.query << (snapshot ? " (snapshot)" : ""));
      auto found = snippets_of(lib.library().find_snippets(c.query));
      ASSERT_TRUE(found) << found.error().chain();
      EXPECT_THAT(found_titles(*found), ElementsAreArray(c.titles));
    }
  }
}

TEST(FindSnippets, QueryWithoutWordsListsEverything) {
  TempLibrary lib;
  insert_snippet(lib, {.title = "b"});
  insert_snippet(lib, {.title = "a", .category = "Z"});
  insert_snippet(lib, {.title = "c", .favorite = 1});

  // These are all white space, the no-break space U+00A0 included, so the query has zero words and
  // no row is filtered out.
  auto all = snippets_of(lib.library().find_snippets(" \t\r\n\xC2\xA0"));

  ASSERT_TRUE(all);
  EXPECT_EQ(*all, snippets_of(lib.library().list_snippets()).value());
  // The favourite comes first, then category decides before title: "b" precedes "a" because the
  // category of "a" is "Z".
  EXPECT_THAT(found_titles(*all), ElementsAre("c", "b", "a"));
}

// Each word is its own parameter, so the number of words only meets
// SQLite's own limits, as a clean error.
TEST(FindSnippets, ManyWordsAreOneStatementOrAStorageError) {
  TempLibrary lib;
  insert_snippet(lib, {.title = "w1 w2 w3"});
  std::string some;
  // Cycles through w1, w2 and w3, all of which occur in the one title, so repeated words must not
  // lose the match.
  for (int i = 0; i < 50; ++i) some += " w" + std::to_string(i % 3 + 1);
  std::string too_many;
  // The title contains "w", so only the number of words can make this query fail.
  for (int i = 0; i < 2000; ++i) too_many += " w";

  auto found = lib.library().find_snippets(some);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->size(), 1u);
  auto refused = lib.library().find_snippets(too_many);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().chain(), StartsWith("Expression tree is too large"));
}

// SQLite refuses a query past its limits while reading the first thousand
// groups, or, for a statement past its length limit, before reading any:
// the refusal comes from no more statement than that, and reads as the
// whole statement's would.
TEST(SearchStatementRefusal, IsWhatTheWholeStatementGets) {
  TempLibrary lib;
  // SQLite's limits belong to a connection, so lowering one here leaves the library's own
  // connection as it was.
  sqlite3* db = lib.second_connection();
  for (const std::size_t words : {std::size_t{1200}, std::size_t{40000}}) {
    SCOPED_TRACE(words);
    auto whole = prepare(db, search_statement(words));
    ASSERT_FALSE(whole);
    auto refused = search_statement_refusal(db, words);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->chain(), whole.error().chain());
  }
  // A statement of 600 words is within the depth limit but not within a
  // length limit of 100,000 bytes.
  const int length_limit = sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
  auto whole = prepare(db, search_statement(600));
  auto refused = search_statement_refusal(db, 600);
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, length_limit);
  ASSERT_FALSE(whole);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->chain(), whole.error().chain());
  EXPECT_EQ(refused->chain(), "statement too long");
  // A negative limit changes nothing and only returns the current value.
  EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, -1), length_limit);
}

TEST(SearchStatementLength, IsTheLengthOfTheStatement) {
  // Besides zero, the counts lie on both sides of the points where a decimal number gains a digit,
  // such as 9 and 10 or 999 and 1000.
  for (const std::size_t words : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 12345}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(search_statement_length(words), search_statement(words).size());
  }
}

// A query of two million words: refused as quickly as one of two thousand,
// by both ways of searching, with SQLite's own message.
TEST(FindSnippets, HugeQueriesAreRefusedWithoutTheirStatement) {
  TempLibrary lib;
  insert_snippet(lib, {.title = "a"});
  std::string huge;
  for (int i = 0; i < 2000000; ++i) huge += "a ";
  lib.library().set_read_path(testing::comparison_path(false));
  auto refused = lib.library().find_snippets(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Expression tree is too large (maximum depth 1000)");
  lib.library().set_read_path(testing::comparison_path(true));
  auto searched = lib.library().find_snippets(huge);
  ASSERT_FALSE(searched);
  EXPECT_EQ(searched.error().chain(), refused.error().chain());
}

TEST(CategoryNames, NamedCategoriesThenOtherNonBlankSnippetCategories) {
  TempLibrary lib("DELETE FROM categories; INSERT INTO categories VALUES ('Work'), ('Email');");
  // "work" and "EMAIL" differ from named categories only in case and add nothing, the second
  // "Travel" is merged, and empty or space-only names are dropped. A lone tab is not blank here
  // and stays, which makes four names.
  for (const char* category : {"work", "Travel", "Travel", "", "  ", "\t", "EMAIL"}) {
    insert_snippet(lib, {.category = category});
  }

  auto listing = lib.library().category_listing();

  ASSERT_TRUE(listing) << listing.error().chain();
  const std::vector<std::string>* names = listing->names.get();
  // Must hold before the iterators two places past begin() are formed below.
  ASSERT_EQ(names->size(), 4u);
  // Named categories come before the others, but the order inside each group is left open.
  EXPECT_THAT(std::vector(names->begin(), names->begin() + 2), UnorderedElementsAre("Work", "Email"));
  EXPECT_THAT(std::vector(names->begin() + 2, names->end()), UnorderedElementsAre("Travel", "\t"));
}

TEST(CategoryNames, UnreadableNameFailsTheWholeCall) {
  // One bad name makes the call return an error, whereas a bad choice list row is logged and
  // skipped.
  TempLibrary lib("INSERT INTO categories VALUES (NULL);");

  auto names = lib.library().category_listing();

  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().chain(),
            "failed to read category names: column name at index 0: expected text, found NULL");
}

TEST(LoadChoiceLists, KeepsArraysOfStringsAndSkipsTheRest) {
  TempLibrary lib(R"sql(
    INSERT INTO choice_lists VALUES ('Titles', '["Mr.", "Ms.", "Dr.", "Ms."]', 0);
    INSERT INTO choice_lists VALUES ('empty', '[]', 0);
    INSERT INTO choice_lists VALUES ('Escaped', ' [ "a\"b", "\u00e9" ]' || char(10, 10), 0);
    INSERT INTO choice_lists VALUES ('Mixed', '["one", 2]', 0);
    INSERT INTO choice_lists VALUES ('Object', '{"a": "b"}', 0);
    INSERT INTO choice_lists VALUES ('Trailing', '["x"] x', 0);
    INSERT INTO choice_lists VALUES ('Blob', x'5b5d', 0);
  )sql");
  // Has to exist before the load, whose warnings it collects.
  LogCapture log;

  auto lists = lib.library().load_choice_lists();

  ASSERT_TRUE(lists) << lists.error().chain();
  ASSERT_EQ(lists->size(), 3u);
  // Lists come back by name without regard to case, not in insertion order: a bytewise sort would
  // put "empty" last.
  EXPECT_EQ((*lists)[0], (ChoiceList{"empty", {}}));
  // The JSON escapes are decoded to UTF-8, and white space around the array is accepted.
  EXPECT_EQ((*lists)[1], (ChoiceList{"Escaped", {"a\"b", "\xC3\xA9"}}));
  // The repeated "Ms." is kept, in its place.
  EXPECT_EQ((*lists)[2], (ChoiceList{"Titles", {"Mr.", "Ms.", "Dr.", "Ms."}}));
  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 4u);
  // Warnings follow name order too, so Blob is first. Its row fails while its columns are read,
  // and the message gives the column instead of the list's name.
  EXPECT_EQ(messages[0],
            "[WARN] skipping unreadable choice list row: column options at index 1: expected "
            "text, found blob");
  EXPECT_EQ(messages[1], "[WARN] skipping choice list Mixed: expected an array of strings");
  EXPECT_EQ(messages[2], "[WARN] skipping choice list Object: expected an array of strings");
  // Text after the closing bracket is a parse error. Only the prefix and the position's form are
  // checked, not the parser's own wording.
  EXPECT_THAT(messages[3], StartsWith("[WARN] skipping choice list Trailing: "));
  EXPECT_THAT(messages[3], ::testing::HasSubstr(" at line 1 column "));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
