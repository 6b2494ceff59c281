#include "core/storage/write_transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/save.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::TempLibrary;

SaveRequest new_snippet(std::string title) {
  SaveRequest r;
  r.title = std::move(title);
  r.phrase = "p";
  return r;
}

std::string save_outcome(SnippetLibrary& library, const SaveRequest& request) {
  auto saved = save_in_own_transaction(library, request);
  return saved ? "saved " + saved->title : save_error_message(saved.error());
}

std::string save_in(WriteTransaction& transaction, SnippetLibrary& library,
                    const SaveRequest& request) {
  auto vetted = vet_request(request);
  if (!vetted) return save_error_message(vetted.error());
  auto saved = library.save(transaction, *vetted);
  return saved ? "saved " + saved->title : save_error_message(saved.error());
}

// A library on a connection of our own, with the busy timeout given, so that
// a test can reach the connection itself, and wait out a short timeout.
struct OwnConnection {
  explicit OwnConnection(const std::filesystem::path& file, int busy_timeout_ms) {
    sqlite3* opened = nullptr;
    EXPECT_EQ(sqlite3_open(file.string().c_str(), &opened), SQLITE_OK);
    sqlite3_busy_timeout(opened, busy_timeout_ms);
    raw = opened;
    library = std::make_unique<SnippetLibrary>(SqliteConnection(opened));
  }
  sqlite3* raw = nullptr;
  std::unique_ptr<SnippetLibrary> library;
};

TEST(WriteTransaction, SaveWritesInItAndItsOwnerDecides) {
  TempLibrary lib;
  {
    auto transaction = WriteTransaction::begin(lib.library());
    ASSERT_TRUE(transaction) << transaction.error().chain();
    EXPECT_EQ(save_in(*transaction, lib.library(), new_snippet("dropped")), "saved dropped");
  }  // destroyed without commit: rolled back
  {
    auto transaction = WriteTransaction::begin(lib.library());
    ASSERT_TRUE(transaction) << transaction.error().chain();
    EXPECT_EQ(save_in(*transaction, lib.library(), new_snippet("kept")), "saved kept");
    ASSERT_TRUE(transaction->commit());
    // Ended, the transaction takes no more rows: each would commit alone.
    EXPECT_EQ(save_in(*transaction, lib.library(), new_snippet("late")),
              "the save's transaction has ended");
  }
  EXPECT_EQ(lib.query_text("SELECT group_concat(title) FROM snippets"), "kept");
}

// Should the connection ever be left inside a transaction (a read whose
// COMMIT and ROLLBACK both failed), a save must not report success for rows
// that nothing will commit: it begins its own transaction or fails.
TEST(WriteTransaction, SaveNeverJoinsATransactionLeftOpen) {
  TempLibrary lib;
  OwnConnection own(lib.path(), BUSY_TIMEOUT_MS);
  ASSERT_EQ(
      sqlite3_exec(own.raw, "BEGIN; SELECT count(*) FROM snippets", nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_EQ(save_outcome(*own.library, new_snippet("never committed")),
            "cannot start a transaction within a transaction");
  sqlite3_exec(own.raw, "ROLLBACK", nullptr, nullptr, nullptr);
  EXPECT_EQ(lib.query_text("SELECT count(*) FROM snippets"), "0");
}

TEST(WriteTransaction, WaitsForTheLockAndGivesUpAfterTheBusyTimeout) {
  TempLibrary lib;
  constexpr int TIMEOUT_MS = 200;
  OwnConnection own(lib.path(), TIMEOUT_MS);
  lib.exec("BEGIN IMMEDIATE");
  const auto started = std::chrono::steady_clock::now();
  auto transaction = WriteTransaction::begin(*own.library);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(transaction);
  EXPECT_EQ(transaction.error().message(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(TIMEOUT_MS));
  lib.exec("ROLLBACK");
  // Nothing stays held: the next save takes the lock at once.
  EXPECT_EQ(save_outcome(*own.library, new_snippet("after")), "saved after");
}

// After its commit a save empties the journal into the library file, so
// that none of its frames wait in -wal for another program to adopt them
// into some other file. While another connection reads, the journal cannot
// be emptied: the save neither waits out its busy timeout for that reader
// nor fails, and keeps its busy timeout.
TEST(WriteTransaction, EmptiesTheJournalAfterItsCommitWithoutWaiting) {
  TempLibrary lib;
  constexpr int TIMEOUT_MS = 3000;
  OwnConnection own(lib.path(), TIMEOUT_MS);
  const std::filesystem::path wal = lib.path().string() + "-wal";
  const auto busy_timeout = [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(own.raw, "PRAGMA busy_timeout", -1, &stmt, nullptr);
    const int ms = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return ms;
  };

  EXPECT_EQ(save_outcome(*own.library, new_snippet("first")), "saved first");
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);

  lib.exec("BEGIN; SELECT count(*) FROM snippets");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(save_outcome(*own.library, new_snippet("second")), "saved second");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(TIMEOUT_MS));
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(busy_timeout(), TIMEOUT_MS);
  lib.exec("COMMIT");

  EXPECT_EQ(save_outcome(*own.library, new_snippet("third")), "saved third");
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(lib.query_text("SELECT group_concat(title) FROM (SELECT title FROM snippets "
                           "ORDER BY title)"),
            "first,second,third");
}

// A save whose statement fails rolls back with that statement's error; if
// the ROLLBACK fails too, that is logged with both errors, the reply keeps
// the first, and the transaction left open is never joined by a later save.
TEST(WriteTransaction, ARollbackThatFailsTooIsLogged) {
  TempLibrary lib;
  OwnConnection own(lib.path(), BUSY_TIMEOUT_MS);
  auto transaction = WriteTransaction::begin(*own.library);
  ASSERT_TRUE(transaction) << transaction.error().chain();
  auto vetted = vet_request(new_snippet("interrupted"));
  ASSERT_TRUE(vetted);
  // Every statement from here on is interrupted: the save's and the ROLLBACK.
  sqlite3_progress_handler(own.raw, 1, [](void*) { return 1; }, nullptr);
  lumaket::testing::LogCapture log;
  auto saved = own.library->save(*transaction, *vetted);
  sqlite3_progress_handler(own.raw, 0, nullptr, nullptr);
  ASSERT_FALSE(saved);
  EXPECT_EQ(save_error_message(saved.error()), "interrupted");
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[ERROR] rollback failed after interrupted: interrupted"});
  EXPECT_EQ(save_outcome(*own.library, new_snippet("later")),
            "cannot start a transaction within a transaction");
  ASSERT_EQ(sqlite3_exec(own.raw, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(lib.query_text("SELECT count(*) FROM snippets"), "0");
}

// The desktop application may take the file to a newer schema while the
// server runs: saves are refused in the start-up's words, reads go on.
TEST(WriteTransaction, RefusesALibraryMovedToANewerSchemaMeanwhile) {
  TempLibrary lib;
  lib.exec("PRAGMA user_version = 2");
  const std::string before = lib.dump();
  EXPECT_EQ(save_outcome(lib.library(), new_snippet("x")),
            "this library was written by a newer version of Lumaket (schema 2); update Lumaket "
            "to open it");
  EXPECT_EQ(lib.dump(), before);
  EXPECT_TRUE(lib.library().list_snippets());
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
