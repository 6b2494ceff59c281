// Behaviour that only systems which let an open file be renamed over or
// deleted, or whose file names may hold "?", can show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/save.h"
#include "core/storage/write_transaction.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::exec_on_file;
using lumaket::testing::query_file_text;
using lumaket::testing::read_file_bytes;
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

// A library whose connection is the only one on its file, with a save
// behind it (so -wal and -shm exist), and a new file to rename over it.
struct LibraryToMove {
  TempFolder folder;
  std::filesystem::path path = folder.path() / "lumaket.db";
  std::filesystem::path newer = folder.path() / "new.db";
  std::unique_ptr<SnippetLibrary> library;
  std::string wal_at_rename;

  LibraryToMove() {
    auto opened = open_snippet_database(path.string());
    if (!opened) {
      ADD_FAILURE() << opened.error().chain();
      return;
    }
    library = std::move(*opened);
    EXPECT_TRUE(save_in_own_transaction(*library, new_snippet()));
    EXPECT_EQ(exec_on_file(newer, "CREATE TABLE snippets(id TEXT)"), "");
  }
  void rename_over() {
    std::filesystem::rename(newer, path);
    wal_at_rename = read_file_bytes(journal("-wal"));
  }
  std::filesystem::path journal(const char* suffix) const { return path.string() + suffix; }
};

// What this process holds open under the library's name: the file (also
// once unlinked), its -wal and -shm. Linux only (/proc/self/fd).
std::vector<std::string> files_open_at(const std::filesystem::path& path) {
  std::vector<std::string> open;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(path.string())) open.push_back(target);
  }
  return open;
}

// The policy's clock is read inside a read's transaction, after the read
// has checked the file: this one renames the file there, once.
LibraryToMove* rename_at_next_look = nullptr;
SnapshotPolicy::Clock::time_point renaming_clock() {
  if (LibraryToMove* m = std::exchange(rename_at_next_look, nullptr)) m->rename_over();
  return SnapshotPolicy::Clock::now();
}

// Each renames the file over at its own moment and returns the error of the
// operation that found the move.
std::string moved_before_a_read(LibraryToMove& m) {
  m.rename_over();
  return m.library->list_snippets().error().message();
}

std::string moved_inside_a_read_transaction(LibraryToMove& m) {
  m.library->set_read_path(ReadPath::Statements);
  m.library->set_snapshot_clock_for_testing(renaming_clock);
  rename_at_next_look = &m;
  return m.library->find_snippets("lost").error().message();
}

std::string moved_before_a_save(LibraryToMove& m) {
  m.rename_over();
  return save_error_message(save_in_own_transaction(*m.library, new_snippet()).error());
}

std::string moved_before_a_commit(LibraryToMove& m) {
  auto transaction = WriteTransaction::begin(*m.library);
  auto vetted = vet_request(new_snippet());
  EXPECT_TRUE(m.library->save(*transaction, *vetted));
  m.rename_over();
  return transaction->commit().error().message();
}

std::string moved_inside_a_save_transaction(LibraryToMove& m) {
  auto transaction = WriteTransaction::begin(*m.library);
  m.rename_over();
  auto read = m.library->snippet_by_id(Uuid{});
  EXPECT_FALSE(files_open_at(m.path).empty()) << "closed under an open transaction";
  return read.error().message();
}

// Wherever the move is found (the first check of an operation, a check
// deep inside a read whose transaction is open, a save's begin or commit,
// a read inside a save's transaction), the connection is closed once that
// operation has ended, before anything else runs: the process holds
// nothing under the library's name any more, which is what lets other
// programs read the file renamed over it. The journal at the path is left
// as it was, and every later operation fails the same way.
TEST(SnippetLibrary, LetsGoOfAMovedFileOnceTheOperationThatFoundItEnds) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  const struct {
    const char* where;
    std::string (*move)(LibraryToMove& m);
  } cases[] = {
      {"before a read", moved_before_a_read},
      {"inside a read's transaction", moved_inside_a_read_transaction},
      {"before a save", moved_before_a_save},
      {"before a save's commit", moved_before_a_commit},
      {"inside a save's transaction", moved_inside_a_save_transaction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    LibraryToMove m;
    ASSERT_TRUE(m.library);
    ASSERT_FALSE(files_open_at(m.path).empty());
    EXPECT_EQ(c.move(m), LIBRARY_MOVED_MESSAGE);
    EXPECT_EQ(files_open_at(m.path), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(m.journal("-shm")));
    EXPECT_EQ(read_file_bytes(m.journal("-wal")), m.wal_at_rename);
    auto listed = m.library->category_listing();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), LIBRARY_MOVED_MESSAGE);
    auto saved = save_in_own_transaction(*m.library, new_snippet());
    ASSERT_FALSE(saved);
    EXPECT_EQ(save_error_message(saved.error()), LIBRARY_MOVED_MESSAGE);
  }
}

// Closing a library whose file has moved, when no operation found it,
// leaves the journal at the path alone (it may be the new file's); closing
// one still in place removes it, as SQLite's last connection does.
TEST(SnippetLibrary, ClosingLeavesTheJournalOfAMovedFileAlone) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved" : "in place");
    LibraryToMove m;
    ASSERT_TRUE(m.library);
    if (moved) m.rename_over();
    m.library.reset();
    EXPECT_EQ(std::filesystem::exists(m.journal("-wal")), moved);
    EXPECT_EQ(std::filesystem::exists(m.journal("-shm")), moved);
    if (moved) {
      EXPECT_EQ(read_file_bytes(m.journal("-wal")), m.wal_at_rename);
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
