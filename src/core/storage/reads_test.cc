/*
 * Exercises the library's reads on a temporary database: rows are put in with the insert helpers
 * or raw SQL, read back through the library, and reduced to short strings that are compared in
 * order. Raw SQL is used where a row must hold a value of the wrong type or form. The tests pin
 * which rows are skipped and with what warning, how odd values are interpreted, the sort orders,
 * and when a read fails instead of returning less. Where warnings matter, the LogCapture is
 * created after the rows are written and before the read.
 */
#include "core/storage/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/storage/library.h"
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
using ::testing::IsEmpty;

constexpr const char* ID = "11111111-1111-4111-8111-111111111111";

// A value-returning function cannot use ASSERT, so a bad text is recorded as a failure and the
// test goes on with a default Uuid.
Uuid valid_uuid(std::string_view text) {
  auto id = parse_uuid(text);
  EXPECT_TRUE(id) << text;
  return id.value_or(Uuid{});
}

std::vector<std::string> titles(const std::vector<Snippet>& snippets) {
  std::vector<std::string> out;
  for (const auto& s : snippets) out.push_back(s.title);
  return out;
}

// Joins kind and value so that one ordered comparison covers both, as in "text:;A".
std::vector<std::string> values(const std::vector<Binding>& bindings) {
  std::vector<std::string> out;
  for (const auto& b : bindings) out.push_back(b.kind + ":" + b.value);
  return out;
}

// Each damaged row is inserted between two good ones, so the test shows that reading goes on past
// it and loses nothing else.
TEST(ListSnippets, SkipsUnreadableRowsWithAWarning) {
  struct Case {
    const char* row;  // the values of one snippets row
    const char* warning;
  };
  // The index in a warning is the value's zero-based place in the row. 'yes' and 1.5 keep their
  // types because SQLite converts a value to a column's integer affinity only when nothing is
  // lost. 4294967296 is 2^32: cut down to 32 bits it would silently become 0, a disabled snippet,
  // so it is refused instead.
  const Case cases[] = {
      {"'11111111-1111-4111-8111-111111111111', x'41', 'Work', 'p', 'personal', 1, 0, 1, 0",
       "column title at index 1: expected text, found blob"},
      {"'11111111-1111-4111-8111-111111111111', 'B', 'Work', 'p', 'personal', 1, 'yes', 1, 0",
       "column favorite at index 6: expected integer, found text"},
      {"'mailing', 'B', 'Work', 'p', 'personal', 1, 0, 1, 0",
       "column id at index 0: \"mailing\" is not a UUID"},
      {"'11111111-1111-4111-8111-111111111111', 'B', 'Work', 'p', 'personal', 4294967296, 0, 1, 0",
       "column enabled at index 5: integer 4294967296 is outside the 32-bit range"},
      {"'11111111-1111-4111-8111-111111111111', 'B', 'Work', CAST(x'ff' AS TEXT), 'personal', 1, "
       "0, 1, 0",
       "column replacement at index 3: text is not valid UTF-8"},
      {"'11111111-1111-4111-8111-111111111111', 'B', 'Work', 'p', 'personal', 1, 0, 1.5, 0",
       "column version at index 7: expected integer, found real"},
      // The scope is converted first, so it is the column reported.
      {"'mailing', 'B', 'Work', 'p', x'00', 1, 0, 1, 0",
       "column scope at index 4: expected text, found blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    TempLibrary lib;
    insert_snippet(lib, {.title = "A"});
    lib.exec(std::string("INSERT INTO snippets VALUES (") + c.row + ")");
    insert_snippet(lib, {.title = "C"});
    LogCapture log;

    auto listed = snippets_of(lib.library().list_snippets());

    ASSERT_TRUE(listed) << listed.error().chain();
    EXPECT_THAT(titles(*listed), ElementsAre("A", "C"));
    // Matching the complete list also proves that one damaged row gives one record and the good
    // rows give none.
    EXPECT_THAT(log.messages(),
                ElementsAre(std::string("[WARN] skipping unreadable snippet row: ") + c.warning));
  }
}

// The id is stored in upper case, the scope is "Enterprise" with a capital, and the flags are 2
// and -1. None of these makes the row unreadable: the id is normalised, the scope falls back to
// personal, and any non-zero flag counts as true.
TEST(ListSnippets, ReadsOddButValidRows) {
  TempLibrary lib;
  lib.exec("INSERT INTO snippets VALUES ('ABCDEF01-2345-4678-9ABC-DEF012345678', 'Upper', 'W', "
           "'p', 'Enterprise', 2, -1, 7, 1700000000)");

  auto listed = snippets_of(lib.library().list_snippets());

  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const Snippet& s = listed->front();
  EXPECT_EQ(to_string(s.id), "abcdef01-2345-4678-9abc-def012345678");
  EXPECT_EQ(s.scope, SnippetScope::Personal);
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.favorite);
  EXPECT_EQ(s.version, 7);
  EXPECT_EQ(s.updated_at, 1700000000);
  // Found only by the exact canonical text.
  auto by_id = lib.library().snippet_by_id(s.id);
  ASSERT_TRUE(by_id);
  // The lookup itself succeeds but finds nothing, because it compares the lowercase text with the
  // uppercase id in the table.
  EXPECT_FALSE(*by_id);
}

// Scope words are matched by case and without trimming, and everything unknown, even the empty
// text, becomes personal instead of an error.
TEST(ReadScope, OnlyTheExactWordsAreSpecial) {
  struct Case {
    const char* text;
    SnippetScope scope;
  };
  const Case cases[] = {
      {"shared", SnippetScope::Shared},       {"enterprise", SnippetScope::Enterprise},
      {"personal", SnippetScope::Personal},   {"Enterprise", SnippetScope::Personal},
      {"SHARED", SnippetScope::Personal},     {"team", SnippetScope::Personal},
      {"", SnippetScope::Personal},           {" shared", SnippetScope::Personal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_scope(c.text), c.scope);
  }
  // What scope_text writes must be read back as the same scope, or saving a snippet would change
  // it.
  for (auto scope : {SnippetScope::Personal, SnippetScope::Shared, SnippetScope::Enterprise}) {
    EXPECT_EQ(read_scope(scope_text(scope)), scope);
  }
}

// "y" leads because its empty category sorts before "zoo" among the favourites. "Work" and "work"
// count as one category, so the title decides there: "b" comes before "C", which byte order would
// reverse.
TEST(ListSnippets, FavouritesFirstThenCategoryThenTitleIgnoringAsciiCase) {
  TempLibrary lib;
  insert_snippet(lib, {.title = "b", .category = "Work"});
  insert_snippet(lib, {.title = "z", .category = "zoo", .favorite = 1});
  insert_snippet(lib, {.title = "C", .category = "work"});
  insert_snippet(lib, {.title = "a", .category = "Email"});
  insert_snippet(lib, {.title = "y", .category = "", .favorite = 1});

  auto listed = snippets_of(lib.library().list_snippets());

  ASSERT_TRUE(listed);
  EXPECT_THAT(titles(*listed), ElementsAre("y", "z", "a", "b", "C"));
}

// Nothing found is a success: value() would throw if any of these reads returned an error. Lists
// come back empty and the single lookups hold no snippet.
TEST(SnippetLibrary, EmptyLibraryReadsNothing) {
  TempLibrary lib;
  auto& library = lib.library();
  EXPECT_THAT(snippets_of(library.list_snippets()).value(), IsEmpty());
  EXPECT_THAT(library.all_bindings().value(), IsEmpty());
  EXPECT_THAT(library.bindings_of(valid_uuid(ID)).value(), IsEmpty());
  EXPECT_FALSE(library.snippet_by_id(valid_uuid(ID)).value());
  EXPECT_FALSE(library.snippet_by_text_binding(";sig").value());
}

TEST(SnippetLibrary, AStatementThatFailsOutrightIsAStorageError) {
  TempLibrary lib;
  insert_snippet(lib, {.id = ID});
  auto& library = lib.library();
  // With the schema cached, preparing still succeeds after the drop, so the missing table comes to
  // light only when the statement is stepped.
  ASSERT_TRUE(library.bindings_of(valid_uuid(ID)));  // the schema is now cached
  // Another process drops the table: the first step of the next read fails.
  lib.exec("DROP TABLE bindings;");
  auto bindings = library.bindings_of(valid_uuid(ID));
  // No row was read before the failure, so there is no part to keep; an empty list would wrongly
  // say that the snippet has no bindings.
  ASSERT_FALSE(bindings);
  EXPECT_EQ(bindings.error().chain(), "no such table: bindings");
}

// Each row but the first breaks one condition of the query: the binding is off, the snippet is
// off, the kind is not text, or the flag is 2 where the SQL asks for exactly 1.
TEST(SnippetByTextBinding, MatchesOnlyAnEnabledTextBindingExactly) {
  TempLibrary lib;
  insert_binding(lib, insert_snippet(lib, {.title = "upper"}), ";Sig");
  insert_binding(lib, insert_snippet(lib, {.title = "binding off"}), ";sig", "text", 0);
  insert_binding(lib, insert_snippet(lib, {.title = "snippet off", .enabled = 0}), ";off");
  insert_binding(lib, insert_snippet(lib, {.title = "hotkey"}), ";key", "hotkey");
  insert_binding(lib, insert_snippet(lib, {.title = "two"}), ";2", "text", 2);
  struct Case {
    const char* value;
    const char* title;  // "" for none
  };
  const Case cases[] = {
      {";Sig", "upper"}, {";sig", ""}, {";SIG", ""},  {" ;Sig", ""},
      {";off", ""},      {";key", ""}, {";2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto found = lib.library().snippet_by_text_binding(c.value);
    ASSERT_TRUE(found);
    // Every title inserted above is non-empty, so "" can only mean that nothing was found.
    EXPECT_EQ(*found ? (*found)->title : "", c.title);
  }
}

// The bindings go in out of order and one belongs to another snippet, so both the sorting and the
// filter on the snippet id are needed to get the expected list.
TEST(BindingsOf, OrdersByKindThenValueAndKeepsEveryKind) {
  TempLibrary lib;
  auto id = insert_snippet(lib, {});
  insert_binding(lib, id, ";b");
  insert_binding(lib, id, ";A");
  insert_binding(lib, id, "ctrl+k", "hotkey");
  insert_binding(lib, insert_snippet(lib, {}), ";other");

  auto bindings = lib.library().bindings_of(valid_uuid(id));

  ASSERT_TRUE(bindings);
  EXPECT_THAT(values(*bindings), ElementsAre("hotkey:ctrl+k", "text:;A", "text:;b"));
  EXPECT_EQ(to_string(bindings->front().snippet_id), id);
  // The first enabled binding in that order is the snippet's binding,
  // whatever its kind.
  EXPECT_EQ(first_enabled_binding(*bindings), "ctrl+k");
  (*bindings)[0].enabled = false;
  // With the hotkey off, the choice moves to the next enabled binding in list order, ";A",
  // although ";b" was inserted first.
  EXPECT_EQ(first_enabled_binding(*bindings), ";A");
  for (auto& b : *bindings) b.enabled = false;
  EXPECT_EQ(first_enabled_binding(*bindings), std::nullopt);
}

// The row with ';c' has two faults, a bad snippet id and a blob kind, yet only the kind is
// reported: a row is given up at the first column that fails, and the kind is converted before the
// id.
TEST(AllBindings, SkipsUnreadableRowsWithAWarning) {
  TempLibrary lib;
  auto id = insert_snippet(lib, {});
  insert_binding(lib, id, ";a");
  insert_binding(lib, "nope", ";b");
  lib.exec("INSERT INTO bindings VALUES ('11111111-1111-4111-8111-111111111111', 'nope', x'07', "
           "';c', 1)");
  insert_binding(lib, id, ";d");
  LogCapture log;

  auto bindings = lib.library().all_bindings();

  ASSERT_TRUE(bindings);
  EXPECT_THAT(values(*bindings), ElementsAre("text:;a", "text:;d"));
  // Records follow the order of reading, not of insertion. SQLite sorts blobs after text, so the
  // row with the blob kind comes last.
  EXPECT_THAT(log.messages(),
              ElementsAre("[WARN] skipping unreadable binding row: column snippet_id at index "
                          "1: \"nope\" is not a UUID",
                          "[WARN] skipping unreadable binding row: column kind at index 2: "
                          "expected text, found blob"));
}

TEST(QuerySnippets, BindsTextParametersAndRefusesOtherShapes) {
  TempLibrary lib;
  insert_snippet(lib, {.title = "x", .category = "Work"});
  insert_snippet(lib, {.title = "y", .category = "Email"});
  auto& library = lib.library();
  const std::string params[] = {"Email"};

  auto found = library.query_snippets(
      "SELECT id, title, category, replacement, scope, enabled, favorite, version, updated_at "
      "FROM snippets WHERE category = ?1",
      params);
  ASSERT_TRUE(found);
  EXPECT_THAT(titles(*found), ElementsAre("y"));

  // This is valid SQL that SQLite prepares without complaint; the count of 2 against 9 stops it
  // before any row is read.
  auto narrow = library.query_snippets("SELECT id, title FROM snippets", {});
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().chain(), "the snippet query yields 2 columns, not 9");

  // An unknown table already fails while preparing, so the error is SQLite's own text with nothing
  // put before it.
  auto missing = library.query_snippets("SELECT * FROM nowhere", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "no such table: nowhere");
}

// Another process writing (WAL mode) must not stall the server's reads.
TEST(SnippetLibrary, ReadsWhileAnotherConnectionHoldsTheWriteLock) {
  TempLibrary lib;
  insert_binding(lib, insert_snippet(lib, {.title = "old"}), ";old");
  // The transaction is left open on purpose: the write lock is held, and the new row stays
  // uncommitted, during the three reads that follow.
  lib.exec("BEGIN IMMEDIATE; INSERT INTO snippets(id, replacement, updated_at) VALUES "
           "('22222222-2222-4222-8222-222222222222', 'new', 0);");

  auto listed = snippets_of(lib.library().list_snippets());
  auto bound = lib.library().snippet_by_text_binding(";old");
  auto names = lib.library().category_listing();

  // Rolled back before the first ASSERT, which would leave the test early with the transaction
  // still open.
  lib.exec("ROLLBACK");
  ASSERT_TRUE(listed) << listed.error().chain();
  // The read sees the last committed state, so the uncommitted row is absent, not waited for.
  EXPECT_THAT(titles(*listed), ElementsAre("old"));
  ASSERT_TRUE(bound);
  EXPECT_TRUE(*bound);
  EXPECT_TRUE(names);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
