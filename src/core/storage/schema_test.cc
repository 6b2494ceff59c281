/*
 * Opens library files in various starting states through open_snippet_database and then inspects
 * each file with separate queries or a byte comparison. The starting states are an empty file,
 * older or incomplete libraries, one from a newer version and one already up to date. The last two
 * tests check the error text for paths that cannot be opened and for a file that is no database.
 */
#include "core/storage/schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/storage/library.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::exec_on_file;
using lumaket::testing::query_file_text;
using lumaket::testing::read_file_bytes;
using lumaket::testing::TempFolder;
using lumaket::testing::TempLibrary;

// Gives the path as UTF-8 on every platform; the characters are copied because u8string has its
// own character type in C++20.
std::string path_text(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// The rowid grows with each insert here, so the order shows which names were there before the
// defaults were seeded.
std::string categories_in_insert_order(const std::filesystem::path& file) {
  return query_file_text(file, "SELECT group_concat(name, ',') FROM "
                               "(SELECT name FROM categories ORDER BY rowid)");
}

TEST(ApplySchema, ZeroLengthFileBecomesCompleteLibrary) {
  TempFolder folder;
  auto file = folder.path() / "lumaket.db";
  // SQLite accepts a zero-length file as an empty database, with a user_version of 0.
  std::ofstream(file).close();

  auto opened = open_snippet_database(path_text(file));
  ASSERT_TRUE(opened) << opened.error().chain();

  EXPECT_EQ(query_file_text(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                  "sqlite_master WHERE type = 'table' ORDER BY name)"),
            "bindings,categories,choice_lists,snippets");
  // The automatic indexes behind the TEXT primary keys have no sql text, so the filter leaves just
  // those the schema script creates by name.
  EXPECT_EQ(query_file_text(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                                  "sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                  "ORDER BY name)"),
            "idx_bindings_kind_value,idx_bindings_snippet,idx_snippets_category");
  // WAL mode is recorded in the file itself, so a later connection sees it too.
  EXPECT_EQ(query_file_text(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_file_text(file, "PRAGMA user_version"), "1");
  EXPECT_EQ(categories_in_insert_order(file), "Work,Email,Signatures,Personal");
}

// Files in some earlier state, opened once more.
TEST(ApplySchema, CompletesEarlierStatesWithoutTouchingUserData) {
  struct Case {
    const char* name;
    bool initialised_before;  // the setup runs on a version-1 library
    const char* setup_sql;
    const char* categories;
  };
  // A version of 1 returns before seeding, so the emptied categories stay empty. A version of -3
  // is neither above 1 nor equal to it, so the defaults are seeded and the version becomes 1. With
  // 'work' present, the NOCASE key makes the insert of "Work" a duplicate that is ignored, and the
  // other three follow it.
  const Case cases[] = {
      {"version 1 with a table missing gets it back, no defaults", true,
       "DROP TABLE choice_lists; DELETE FROM categories;", ""},
      {"negative version is treated as 0", false, "PRAGMA user_version = -3;",
       "Work,Email,Signatures,Personal"},
      {"version 0 keeps its work and gains no Work", false,
       "CREATE TABLE categories (name TEXT PRIMARY KEY COLLATE NOCASE);"
       "INSERT INTO categories VALUES ('work');",
       "work,Email,Signatures,Personal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto file = folder.path() / "lumaket.db";
    if (c.initialised_before) {
      ASSERT_TRUE(open_snippet_database(path_text(file)));
    }
    ASSERT_EQ(exec_on_file(file, c.setup_sql), "");

    auto opened = open_snippet_database(path_text(file));
    ASSERT_TRUE(opened) << opened.error().chain();

    EXPECT_EQ(query_file_text(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              "4");
    EXPECT_EQ(query_file_text(file, "PRAGMA user_version"), "1");
    EXPECT_EQ(categories_in_insert_order(file), c.categories);
  }
}

TEST(ApplySchema, RefusesNewerVersionWithoutWriting) {
  TempFolder folder;
  auto file = folder.path() / "lumaket.db";
  ASSERT_EQ(exec_on_file(file, "CREATE TABLE future (x); INSERT INTO future VALUES (1);"
                               "PRAGMA user_version = 2;"),
            "");
  const std::string before = read_file_bytes(file);

  auto opened = open_snippet_database(path_text(file));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().chain(),
            "this library was written by a newer version of Lumaket (schema 2); update "
            "Lumaket to open it");
  // Comparing bytes also catches a change to the file header, such as a switch to WAL, that a look
  // at the tables would miss.
  EXPECT_EQ(read_file_bytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(path_text(file) + "-wal"));
}

TEST(ApplySchema, ReopeningChangesNothing) {
  TempLibrary lib;
  lumaket::testing::insert_snippet(lib, {});
  // A default category is removed so that seeding again on reopening would bring it back and
  // change the dump.
  lib.exec("DELETE FROM categories WHERE name = 'Email'");
  const std::string before = lib.dump();

  ASSERT_TRUE(open_snippet_database(path_text(lib.path())));

  EXPECT_EQ(lib.dump(), before);
}

TEST(OpenSnippetDatabase, ReportsWhatCouldNotBeOpened) {
  TempFolder folder;
  const std::string dir = path_text(folder.path());
  struct Case {
    std::string path;
    std::string chain;
  };
  // The byte \xff is not valid UTF-8, so that path is refused as invalid, and the message shows
  // the replacement character in its place.
  const Case cases[] = {
      {dir, "failed to open " + dir + ": unable to open database file"},
      {dir + "/no/such/folder/lumaket.db",
       "failed to open " + dir + "/no/such/folder/lumaket.db: unable to open database file"},
      {dir + "/bad\xff.db",
       "failed to open " + dir + "/bad\xEF\xBF\xBD.db: Invalid path: " + dir +
           "/bad\xEF\xBF\xBD.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_snippet_database(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(), c.chain);
  }
}

TEST(OpenSnippetDatabase, NotADatabaseFailsInTheSchemaStep) {
  TempFolder folder;
  auto file = folder.path() / "lumaket.db";
  // SQLite does not read the header when it opens a file, only when the first statement needs it.
  // The error therefore comes from reading the version and lacks the "failed to open" prefix.
  std::ofstream(file) << std::string(4096, 'x');

  auto opened = open_snippet_database(path_text(file));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().chain(), "file is not a database");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
