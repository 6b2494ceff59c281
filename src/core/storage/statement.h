#ifndef LUMAKET_CORE_STORAGE_STATEMENT_H_
#define LUMAKET_CORE_STORAGE_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/storage/sqlite_handle.h"
#include "core/uuid.h"

// Small pieces shared by the storage files: preparing, binding and running
// statements, and converting one column with a reason when it does not fit.
// Every SQLite failure becomes an Error whose message is SQLite's own.
namespace lumaket::storage {

// SQLite's message for the connection's last failure.
Error sqlite_error(sqlite3* db);

// A fresh statement for the first statement of `sql`. Fails with SQLite's
// message, or when `sql` holds no statement at all.
Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql);

// Binds `text` to parameter `index` (from 1); SQLite copies it.
Result<void> bind_text(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text);
Result<void> bind_int64(sqlite3* db, sqlite3_stmt* stmt, int index, std::int64_t value);

// Binds `params` as text to ?1, ?2, ... in order.
Result<void> bind_texts(sqlite3* db, sqlite3_stmt* stmt, std::span<const std::string> params);

// Whether `rc` (an extended result code) says SQLite ran out of memory.
constexpr bool is_out_of_memory(int rc) {
  return (rc & 0xff) == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM;
}

// Steps `stmt` once and expects it to finish without a row.
Result<void> step_done(sqlite3* db, sqlite3_stmt* stmt);

// Runs `sql`, a script of any number of statements without parameters.
Result<void> execute(sqlite3* db, const std::string& sql);

// Column readers for the current row. Each fails with "column <name> at
// index <i>: <why>" when the stored value does not have the required form.
// Text must be stored as text and be valid UTF-8; a UUID is such text that
// parse_uuid accepts; a flag is an integer within the signed 32-bit range;
// an integer is any stored integer.
Result<std::string> column_text(sqlite3_stmt* stmt, int index, std::string_view name);
// The same text in place: valid until the statement steps or is reset.
Result<std::string_view> column_text_view(sqlite3_stmt* stmt, int index, std::string_view name);
Result<Uuid> column_uuid(sqlite3_stmt* stmt, int index, std::string_view name);
Result<bool> column_flag(sqlite3_stmt* stmt, int index, std::string_view name);
Result<std::int64_t> column_integer(sqlite3_stmt* stmt, int index, std::string_view name);

// Steps through every row of `stmt`, converting each with `convert` (a
// callable taking the statement and returning Result<Row>). A row that does
// not convert is skipped with the WARN record "skipping unreadable <label>
// row: <error>". An error while stepping after the first row logs the same
// record with SQLite's message and ends the read with the rows collected so
// far. A statement that fails on its very first step (a table dropped by
// another process, a lock held past the busy timeout) has failed outright:
// that is returned as SQLite's error, not as an empty result. Running out of
// memory while stepping is std::bad_alloc, wherever it happens: a part of
// the answer kept then would say that the library holds only that part.
template <typename Row, typename Convert>
Result<std::vector<Row>> read_rows(sqlite3* db, sqlite3_stmt* stmt, std::string_view label,
                                   Convert convert) {
  std::vector<Row> rows;
  const std::string prefix = "skipping unreadable " + std::string(label) + " row: ";
  for (bool first = true;; first = false) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      Error error = sqlite_error(db);
      sqlite3_reset(stmt);
      if (is_out_of_memory(rc)) throw std::bad_alloc();
      if (first) return std::unexpected(std::move(error));
      log(LogLevel::Warn, LOG_TARGET_STORAGE, prefix + error.message());
      break;
    }
    Result<Row> row = convert(stmt);
    if (!row) {
      log(LogLevel::Warn, LOG_TARGET_STORAGE, prefix + row.error().chain());
      continue;
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_STATEMENT_H_
