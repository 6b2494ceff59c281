// Behaviour that only systems which let an open file be renamed over or
// deleted, or whose file names may hold "?", can show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/storage/library.h"
#include "core/storage/save.h"
#include "core/storage/write_transaction.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::exec_on_file;
using lumaket::testing::query_file_text;
using lumaket::testing::TempFolder;
using lumaket::testing::TempLibrary;

SaveRequest new_snippet() {
  SaveRequest r;
  r.title = "lost?";
  r.phrase = "p";
  return r;
}

// Once the file at the library's path is not the one the server opened,
// answers would come from a file no one reads again and saves would vanish
// with it: every operation fails instead, and nothing is written.
TEST(SnippetLibrary, FailsOnceTheFileWasMovedOrDeleted) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "renamed over" : "deleted");
    TempLibrary lib;
    ASSERT_TRUE(lib.library().list_snippets());
    if (replace) {
      const auto newer = lib.folder() / "new.db";
      ASSERT_EQ(exec_on_file(newer, "CREATE TABLE snippets(id TEXT)"), "");
      std::filesystem::rename(newer, lib.path());
    } else {
      std::filesystem::remove(lib.path());
    }
    auto listed = lib.library().list_snippets();
    ASSERT_FALSE(listed);
    // Written out once: what the user reads when the file went away.
    EXPECT_EQ(listed.error().message(),
              "the library file was moved or deleted while lumaket-mcp was running; restart the "
              "MCP host to open the library again");
    EXPECT_FALSE(lib.library().category_listing());
    auto saved = save_in_own_transaction(lib.library(), new_snippet());
    ASSERT_FALSE(saved);
    EXPECT_EQ(save_error_message(saved.error()), LIBRARY_MOVED_MESSAGE);
    if (replace) {
      EXPECT_EQ(query_file_text(lib.path(), "SELECT count(*) FROM snippets"), "0");
    }
  }
}

// Renaming a file over the library or deleting it takes no SQLite lock, so
// it can happen inside a save's transaction: the rows written so far must
// never be committed, neither into the old file nor through the journal at
// the path into the new one.
TEST(WriteTransaction, NeverCommitsIntoAFileReplacedMeanwhile) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "renamed over" : "deleted");
    TempLibrary lib;
    const auto newer = lib.folder() / "new.db";
    ASSERT_EQ(exec_on_file(newer, "PRAGMA journal_mode = WAL; CREATE TABLE snippets(title TEXT)"),
              "");
    auto transaction = WriteTransaction::begin(lib.library());
    ASSERT_TRUE(transaction) << transaction.error().chain();
    auto vetted = vet_request(new_snippet());
    ASSERT_TRUE(vetted);
    ASSERT_TRUE(lib.library().save(*transaction, *vetted));
    if (replace) {
      std::filesystem::rename(newer, lib.path());
    } else {
      std::filesystem::remove(lib.path());
    }
    auto committed = transaction->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(), LIBRARY_MOVED_MESSAGE);
    if (replace) {
      EXPECT_EQ(query_file_text(lib.path(), "SELECT count(*) FROM snippets"), "0");
      EXPECT_EQ(query_file_text(lib.path(), "PRAGMA integrity_check"), "ok");
    }
  }
}

// A relative path that looks like a URI is still the file it names.
TEST(OpenSnippetDatabase, TakesAPathThatLooksLikeAUriAsAPath) {
  TempFolder folder;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  for (const std::string name : {"file:lib.db", "file:x?mode=memory", "a#b%41.db"}) {
    SCOPED_TRACE(name);
    auto library = open_snippet_database(name);
    ASSERT_TRUE(library) << library.error().chain();
    ASSERT_TRUE(save_in_own_transaction(**library, new_snippet()));
    EXPECT_EQ(query_file_text(folder.path() / name, "SELECT title FROM snippets"), "lost?");
  }
  // Nothing but the three named files (and their companions) was created.
  int others = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("file:lib.db") && !file.starts_with("file:x?mode=memory") &&
        !file.starts_with("a#b%41.db"))
      ++others;
  }
  EXPECT_EQ(others, 0);
  std::filesystem::current_path(previous);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
