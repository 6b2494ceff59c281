#include "core/storage/write_transaction.h"

#include <new>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/storage/schema.h"
#include "core/storage/statement.h"

namespace lumaket::storage {
namespace {

// The connection's busy timeout in milliseconds, or -1 when it cannot be
// read. Through SQLite's own API only: nothing here may throw.
int busy_timeout_of(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int ms = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    ms = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return ms;
}

// A commit leaves its frames in the -wal file until a checkpoint moves them
// into the library file. If another program then renames a new library
// over the path without a -wal of its own (as the desktop application may),
// the next connection to open it adopts those frames, and its checkpoint
// writes the old library into the new file for good. So after each commit
// of its own the connection moves its frames over and truncates the
// journal at once. Best effort, and quick: it never waits for another
// program's lock (the busy timeout is off for this one call, then
// restored), and a checkpoint that cannot finish (another program is
// reading) or fails changes nothing about the commit, which stands. A file
// moved meanwhile is left alone: the journal at the path is no longer its
// own. Allocates nothing through operator new, and never throws.
void checkpoint_after_commit(sqlite3* db) {
  if (file_has_moved(db)) return;
  const int ms = busy_timeout_of(db);
  if (ms < 0) return;
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, ms);
}

}  // namespace

Result<WriteTransaction> WriteTransaction::begin(SnippetLibrary& library) {
  SnippetLibrary::Hold hold(library);
  auto db = library.connection();
  if (!db) return std::unexpected(std::move(db.error()));
  auto begun = execute(*db, "BEGIN IMMEDIATE");
  if (!begun) return std::unexpected(std::move(begun.error()));
  WriteTransaction transaction(std::move(hold), library, *db);
  // BEGIN IMMEDIATE may have waited up to the busy timeout for another
  // writer, which may meanwhile have renamed a new library over the path or
  // deleted the file. Asked again now that no other process can write: from
  // here on, the file this connection writes is the one at the path.
  auto in_place = library.connection();
  if (!in_place) {
    transaction.roll_back(in_place.error().message());
    return std::unexpected(std::move(in_place.error()));
  }
  // The desktop application may have moved the file to a newer schema since
  // it was opened; rows of this build's shape must not go into it.
  auto supported = check_schema_version(*db);
  if (!supported) {
    transaction.roll_back(supported.error().message());
    return std::unexpected(std::move(supported.error()));
  }
  return transaction;
}

WriteTransaction::WriteTransaction(SnippetLibrary::Hold hold, SnippetLibrary& library,
                                   sqlite3* db)
    : hold_(std::move(hold)), library_(&library), db_(db) {}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : hold_(std::move(other.hold_)),
      library_(other.library_),
      db_(std::exchange(other.db_, nullptr)) {}

WriteTransaction::~WriteTransaction() {
  if (db_ == nullptr) return;
  try {
    roll_back("an unfinished save");
  } catch (const std::bad_alloc&) {
    // Only the record of a rollback that failed too is lost.
  }
}

Result<void> WriteTransaction::commit() {
  // Renaming over or deleting a file takes no SQLite lock, so it can happen
  // while the transaction runs. Until COMMIT the rows exist only in this
  // connection's cache; committed into a replaced file, they would be
  // acknowledged and lost, and their journal frames would land in the -wal
  // at the path, which now belongs to the new file.
  auto in_place = library_->connection();
  if (!in_place) {
    roll_back(in_place.error().message());
    return std::unexpected(std::move(in_place.error()));
  }
  auto committed = execute(db_, "COMMIT");
  if (!committed) {
    // A COMMIT refused (a deferred constraint, a busy reader past the
    // timeout) can leave the transaction open; left so, the connection would
    // keep the write lock and every later save would join a transaction
    // never committed.
    roll_back(committed.error().message());
    return committed;
  }
  checkpoint_after_commit(std::exchange(db_, nullptr));
  return {};
}

void WriteTransaction::roll_back(std::string_view failure) {
  sqlite3* db = std::exchange(db_, nullptr);
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return;
  auto rolled_back = execute(db, "ROLLBACK");
  if (rolled_back) return;
  log(LogLevel::Error, LOG_TARGET_STORAGE,
      "rollback failed after " + std::string(failure) + ": " + rolled_back.error().message());
}

}  // namespace lumaket::storage
