/*
 * Compares what searches and category listings answer with what the SQL statements answer, then
 * checks directly that writes show up in the next read. The comparing tests hand a tool call, the
 * library and its second connection to compare_tool_call, where an empty string means agreement.
 * The others mostly force a read path with set_read_path and inspect the results themselves. Each
 * test builds its own TempLibrary, so nothing carries over between tests. Within a test the order
 * of requests and writes matters, since a read before a write is what could leave an outdated
 * state behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "core/storage/save.h"
#include "support/schema_changes.h"
#include "support/snapshot_differential.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::Choices;
using lumaket::testing::CommitBetweenReads;
using lumaket::testing::compare_list_categories_across_commit;
using lumaket::testing::compare_tool_call;
using lumaket::testing::generated_rowid_columns_sql;
using lumaket::testing::generated_rows_sql;
using lumaket::testing::generated_search_arguments;
using lumaket::testing::generated_write_sql;
using lumaket::testing::insert_binding;
using lumaket::testing::insert_snippet;
using lumaket::testing::make_schema_change;
using lumaket::testing::TempLibrary;
using namespace std::string_literals;

// A failed search comes back as a single "error: ..." element, so a comparison with expected
// titles fails and prints the error chain. Titles are copied into strings because the views are
// valid only while `found` lives.
std::vector<std::string> titles_found(SnippetLibrary& library, std::string_view query) {
  std::vector<std::string> titles;
  auto found = library.find_snippets(query);
  if (!found) return {"error: " + found.error().chain()};
  for (std::size_t i = 0; i < found->size(); ++i) titles.emplace_back(found->snippet(i).title);
  return titles;
}

// The query travels as a std::string with its length, so one holding NUL bytes reaches the
// arguments whole.
nlohmann::json search_for(std::string query) {
  nlohmann::json arguments = nlohmann::json::object();
  arguments["query"] = std::move(query);
  arguments["limit"] = 100;
  return arguments;
}

// Generated libraries (some with columns named like the row id),
// requests, and writes and schema changes by another connection between
// them and between list_categories' two reads: every reply and every log
// record must be what the statements give, and the snapshot must answer
// wherever it can.
TEST(SnapshotReads, AgreeWithTheStatementsOnGeneratedLibraries) {
  // Not named again below; declared outside the loops so that it stays alive through all the
  // seeds.
  const CommitBetweenReads commits;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The draws below share this one generator, so adding or reordering a draw changes what later
    // draws give for the same seed.
    Choices choices(seed);
    TempLibrary lib;
    lib.exec(generated_rows_sql(choices, 20 + static_cast<int>(choices.below(80))));
    if (choices.percent(25)) lib.exec(generated_rowid_columns_sql(choices));
    for (int request = 0; request < 25; ++request) {
      // Changes come before the request, so from the second round on they can outdate what an
      // earlier request read.
      if (choices.percent(30)) lib.exec(generated_write_sql(choices));
      if (choices.percent(6)) make_schema_change(lib.second_connection(), choices);
      if (choices.percent(8)) {
        EXPECT_EQ(compare_list_categories_across_commit(lib.library(), lib.second_connection(),
                                                        choices),
                  "");
        // The comparison across a commit was this round's request, so no other is drawn.
        continue;
      }
      const bool list = choices.percent(20);
      const nlohmann::json arguments =
          list ? nlohmann::json::object() : generated_search_arguments(choices);
      // By default dump throws on a string that is not valid UTF-8; with `replace` it writes
      // U+FFFD instead, so labelling a failure cannot itself end the test.
      SCOPED_TRACE(arguments.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
      EXPECT_EQ(compare_tool_call(lib.library(), list ? "list_categories" : "search_snippets",
                                  arguments, lib.second_connection()),
                "");
    }
  }
}

// The queries whose answers hinge on SQLite's own rules, each on a library
// holding the fields they are about.
TEST(SnapshotReads, AgreeWithTheStatementsOnHandPickedQueries) {
  Choices choices(99);
  TempLibrary lib;
  lib.exec(generated_rows_sql(choices, 150));
  // The `s` suffix keeps embedded NULs: "x\0y"s has three bytes, where a plain literal would
  // become just "x". The accented entries probe case: only ASCII letters match in either case, so
  // \xC3\x89 (É) does not match \xC3\xA9 (é).
  const std::string queries[] = {
      "",        " \t\n",  "%",        "_",          "\\",       "a_b",   "100%",
      "C:\\temp", "caf\xC3\xA9", "CAFE", "\xC3\x89",  "x\0y"s,    "\0"s,   "y\0"s,
      "\xEF\xBF\xBE", "\xEF\xBF\xBD", "untitled SNIPPET personal", ";sig", "e e e e e",
      std::string(60000, 'x'),  // longer than a LIKE pattern may be
  };
  for (const std::string& query : queries) {
    // The label is cut to 40 bytes so that the 60000-character query does not flood the output.
    SCOPED_TRACE(query.substr(0, 40));
    EXPECT_EQ(compare_tool_call(lib.library(), "search_snippets", search_for(query),
                                lib.second_connection()),
              "");
  }
  std::string many_words;
  for (int i = 0; i < 1200; ++i) many_words += "a ";
  EXPECT_EQ(compare_tool_call(lib.library(), "search_snippets", search_for(many_words),
                              lib.second_connection()),
            "");
  // Agreement alone would also hold if both ways answered; this pins down that 1200 words are
  // refused.
  EXPECT_FALSE(lib.library().find_snippets(many_words));
}

// Queries of about as many words as SQLite's expression depth lets the
// search statement hold, on a library whose unreadable rows SQL decides:
// every query the statement answers is answered alike, and every one it
// refuses is refused alike.
TEST(SnapshotReads, AgreeWithTheStatementsAtTheWordLimit) {
  Choices choices(7);
  TempLibrary lib;
  lib.exec(generated_rows_sql(choices, 60));
  // The id does not parse, which makes the row unreadable, so its matching is asked of SQLite and
  // the word limit comes into play on the snapshot's side too.
  lib.exec("INSERT INTO snippets(id, title, category, replacement, updated_at) "
           "VALUES ('not an id', 'a', 'Work', 'a', 0)");
  bool answered = false;
  bool refused = false;
  // The range has to straddle the limit. If it lay outside, one of the two flags would stay false
  // and the test would fail instead of quietly checking one side.
  for (int words = 989; words <= 993; ++words) {
    SCOPED_TRACE(words);
    std::string query;
    // Both spellings match the same rows, as ASCII case is ignored; 989 words are 495 of "e" and
    // 494 of "E".
    for (int i = 0; i < words; ++i) query += i % 2 == 0 ? "e " : "E ";
    EXPECT_EQ(compare_tool_call(lib.library(), "search_snippets", search_for(query),
                                lib.second_connection()),
              "");
    (lib.library().find_snippets(query) ? answered : refused) = true;
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(refused);
}

// Thousands of rows whose sort keys tie, with phrases large enough that
// SQLite's sorter spills into several runs: the snapshot's order is still
// the statement's.
TEST(SnapshotReads, KeepTheOrderOfTiesInLargeLibraries) {
  TempLibrary lib;
  // The ids are random but shaped as version 4 UUIDs, so the rows are readable. Row 30, for
  // example, gets 'Untitled snippet', 'personal', 1530 times x followed by " word2", and favorite
  // 0. The phrases add up to about 7 MB.
  lib.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO snippets(id, title, category, replacement, favorite, updated_at) "
      "SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || "
      "substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || "
      "hex(randomblob(6))), CASE i % 3 WHEN 0 THEN 'Untitled snippet' WHEN 1 THEN "
      "'untitled SNIPPET' ELSE 'A' END, CASE i % 5 WHEN 0 THEN 'personal' ELSE 'Personal' END, "
      "printf('%.*c', 1500 + i % 700, 'x') || ' word' || (i % 7), i % 2, 0 FROM n");
  // The "word" part follows at least 1500 characters, far past the 121 that a result shows, so
  // finding "word3" depends on matching the whole stored replacement.
  for (const char* query : {"", "word3", "x word", "untitled"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(compare_tool_call(lib.library(), "search_snippets", search_for(query),
                                lib.second_connection()),
              "");
  }
  EXPECT_EQ(compare_tool_call(lib.library(), "list_categories", nlohmann::json::object(),
                              lib.second_connection()),
            "");
}

TEST(SnapshotReads, SeeAnotherConnectionsWriteAtTheNextRequest) {
  TempLibrary lib;
  lib.library().set_read_path(testing::comparison_path(true));
  insert_snippet(lib, {.title = "First", .phrase = "hello"});
  // This search reads the state before the second insert; without it the next one would have
  // nothing outdated to get wrong.
  EXPECT_EQ(titles_found(lib.library(), "hello"), std::vector<std::string>{"First"});
  const std::string id = insert_snippet(lib, {.title = "Second", .phrase = "hello again"});
  EXPECT_EQ(titles_found(lib.library(), "hello"), (std::vector<std::string>{"First", "Second"}));
  lib.exec("UPDATE snippets SET title = 'Renamed' WHERE id = '" + id + "'");
  EXPECT_EQ(titles_found(lib.library(), "hello"), (std::vector<std::string>{"First", "Renamed"}));
  // ";hi" occurs in neither title nor phrase, so only the new binding can make the snippet match.
  insert_binding(lib, id, ";hi");
  auto found = lib.library().find_snippets(";hi");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->binding(0), std::optional<std::string>(";hi"));
  lib.exec("DELETE FROM snippets WHERE id = '" + id + "'");
  EXPECT_EQ(titles_found(lib.library(), "hello"), std::vector<std::string>{"First"});
  // No snippet uses this category, so its name cannot come from the snippet rows; a count of one
  // also rules out a duplicate.
  lib.exec("INSERT INTO categories(name) VALUES('Travel')");
  auto listing = lib.library().category_listing();
  ASSERT_TRUE(listing);
  EXPECT_EQ(std::ranges::count(*listing->names, "Travel"), 1);
}

// A search shows each snippet's binding; a listing never does, so that what
// it carries does not depend on which way it was read.
TEST(SnapshotReads, OnlySearchesCarryBindingsWhicheverWayTheyAreRead) {
  TempLibrary lib;
  insert_binding(lib, insert_snippet(lib, {.title = "Bound"}), ";b");
  // Both ways read the same unchanged library, so a difference can only come from the read path.
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "snapshot" : "statements");
    lib.library().set_read_path(testing::comparison_path(snapshot));
    auto found = lib.library().find_snippets("");
    auto listed = lib.library().list_snippets();
    auto listing = lib.library().category_listing();
    ASSERT_TRUE(found && listed && listing);
    // The sizes are asserted first because binding(0) needs a first row.
    ASSERT_EQ(found->size(), 1u);
    ASSERT_EQ(listed->size(), 1u);
    ASSERT_EQ(listing->snippets.size(), 1u);
    EXPECT_EQ(found->binding(0), std::optional<std::string>(";b"));
    EXPECT_EQ(listed->binding(0), std::nullopt);
    EXPECT_EQ(listing->snippets.binding(0), std::nullopt);
  }
}

TEST(SnapshotReads, SeeTheLibrarysOwnSaves) {
  TempLibrary lib;
  lib.library().set_read_path(testing::comparison_path(true));
  insert_snippet(lib, {.title = "First", .phrase = "hello"});
  // Reads the library before the save, so the search after it has an older state to move on from.
  // Here the write goes through the library itself.
  EXPECT_EQ(titles_found(lib.library(), "hello"), std::vector<std::string>{"First"});
  // No id is given, and the count of two at the end shows that the save added a snippet and left
  // "First" in place.
  auto saved = save_in_own_transaction(lib.library(), {.title = "Saved",
                                                       .category = "Work",
                                                       .binding = ";sv",
                                                       .phrase = "hello from a save",
                                                       .id = std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_EQ(titles_found(lib.library(), "hello"), (std::vector<std::string>{"First", "Saved"}));
  auto listing = lib.library().category_listing();
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->snippets.size(), 2u);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
