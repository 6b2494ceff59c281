#include "core/storage/write_transaction.h"

#include <utility>

#include "core/log.h"
#include "core/storage/schema.h"
#include "core/storage/statement.h"

namespace lumaket::storage {

Result<WriteTransaction> WriteTransaction::begin(SnippetLibrary& library) {
  std::unique_lock lock(library.mutex_);
  auto db = library.connection();
  if (!db) return std::unexpected(std::move(db.error()));
  auto begun = execute(*db, "BEGIN IMMEDIATE");
  if (!begun) return std::unexpected(std::move(begun.error()));
  WriteTransaction transaction(std::move(lock), *db);
  // The desktop application may have moved the file to a newer schema since
  // it was opened; rows of this build's shape must not go into it.
  auto supported = check_schema_version(*db);
  if (!supported) {
    transaction.roll_back(supported.error());
    return std::unexpected(std::move(supported.error()));
  }
  return transaction;
}

WriteTransaction::WriteTransaction(std::unique_lock<std::recursive_mutex> lock, sqlite3* db)
    : lock_(std::move(lock)), db_(db) {}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : lock_(std::move(other.lock_)), db_(std::exchange(other.db_, nullptr)) {}

WriteTransaction::~WriteTransaction() {
  if (db_ != nullptr) roll_back(Error("an unfinished save"));
}

Result<void> WriteTransaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  auto committed = execute(db, "COMMIT");
  if (committed) return committed;
  // A COMMIT refused (a deferred constraint, a busy reader past the timeout)
  // can leave the transaction open; left so, the connection would keep the
  // write lock and every later save would join a transaction never committed.
  db_ = db;
  roll_back(committed.error());
  return committed;
}

void WriteTransaction::roll_back(const Error& failure) {
  sqlite3* db = std::exchange(db_, nullptr);
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return;
  auto rolled_back = execute(db, "ROLLBACK");
  if (rolled_back) return;
  log(LogLevel::Error, LOG_TARGET_STORAGE,
      "rollback failed after " + failure.message() + ": " + rolled_back.error().message());
}

}  // namespace lumaket::storage
