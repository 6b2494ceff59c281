#ifndef LUMAKET_BENCH_SUPPORT_SQLITE_UTIL_H_
#define LUMAKET_BENCH_SUPPORT_SQLITE_UTIL_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/sqlite_handle.h"

// The few SQLite calls the benchmark tools make themselves, each failing with
// SQLite's own message.
namespace lumaket::bench {

Result<storage::SqliteStatement> prepare_statement(sqlite3* db, std::string_view sql);

// Binds `text` (copied by SQLite) or `value` to parameter `index` (from 1).
Result<void> bind_param(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text);
Result<void> bind_param(sqlite3* db, sqlite3_stmt* stmt, int index, std::int64_t value);

// Steps once expecting no row, then resets the statement and clears its
// bindings for the next use.
Result<void> step_and_reset(sqlite3* db, sqlite3_stmt* stmt);

// Runs a script of statements without parameters.
Result<void> execute_script(sqlite3* db, const std::string& sql);

// The first column of every row of `sql` (without parameters), as text.
Result<std::vector<std::string>> column_texts(sqlite3* db, const std::string& sql);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_SUPPORT_SQLITE_UTIL_H_
