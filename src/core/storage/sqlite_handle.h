/*
 * Gives each SQLite connection and prepared statement one owner that releases it on destruction.
 */
#ifndef LUMAKET_CORE_STORAGE_SQLITE_HANDLE_H_
#define LUMAKET_CORE_STORAGE_SQLITE_HANDLE_H_

#include <sqlite3.h>

#include <memory>

namespace lumaket::storage {

// While statements remain open, sqlite3_close_v2 defers the real close until they are finalized.
struct SqliteClose {
  void operator()(sqlite3* p) const { sqlite3_close_v2(p); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* p) const { sqlite3_finalize(p); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SQLITE_HANDLE_H_
