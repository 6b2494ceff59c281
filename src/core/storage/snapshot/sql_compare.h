#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_SQL_COMPARE_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_SQL_COMPARE_H_

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

// Ordering values exactly as SQLite's ORDER BY orders the values of a
// column, so that rows read once can be put in a statement's order without
// SQLite's sorter.
namespace lumaket::storage {

// One column value of a row: its storage class and, by class, the number or
// the bytes (text as SQLite hands it out in UTF-8, blobs as stored). The
// bytes are borrowed.
struct SqlValue {
  int type = SQLITE_NULL;  // SQLITE_NULL, _INTEGER, _FLOAT, _TEXT or _BLOB
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;
};

enum class Collation { Binary, NoCase };

// The column value of the current row of `stmt`; the bytes stay valid until
// the statement steps.
SqlValue column_value(sqlite3_stmt* stmt, int index);

// Below, equal to or above zero as `a` sorts before, with or after `b` in
// ascending order: NULL first, then numbers by value (integers and reals
// compared exactly), then text by `collation`, then blobs by their bytes.
// BINARY compares bytes, then length; NOCASE compares bytes with A-Z read as
// a-z, stopping early at a NUL in `a`, then length, as SQLite's built-in
// collations do.
int compare_sql_values(const SqlValue& a, const SqlValue& b, Collation collation);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_SQL_COMPARE_H_
