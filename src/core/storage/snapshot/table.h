#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_TABLE_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_TABLE_H_

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/storage/read_sql.h"
#include "core/storage/snapshot/counters.h"

// What the snapshot needs to know of the `snippets` table and of SQLite's
// plans before it answers for a statement, asked inside the answering read
// transaction and after the connection has read that state's schema.
namespace lumaket::storage {

struct SnapshotTable {
  // The columns of `rows_sql`: the snippet column list, then the row id.
  static constexpr int TITLE_COLUMN = 1;
  static constexpr int CATEGORY_COLUMN = 2;
  static constexpr int FAVORITE_COLUMN = 6;
  static constexpr int ROWID_COLUMN = SNIPPET_COLUMN_COUNT;

  // "rowid", "_rowid_" or "oid": the first of the row id's names that no
  // column of the table has taken (a column named so hides the row id under
  // that name, in any letter case).
  std::string rowid_name;
  // Every row, in rowid order: the snippet column list and the row id.
  std::string rows_sql;
};

// Why a snapshot cannot stand for the statements in this state, with the
// error when SQLite failed.
struct TableRefusal {
  StatementsReason reason;
  Error error;
};

// The table as the snapshot reads it. Refused with OrderNotRebuilt when the
// list statement would not scan the table in rowid order and sort every
// row, with RowIdHidden when every name of the row id is taken, and with
// LoadFailed when SQLite fails.
std::expected<SnapshotTable, TableRefusal> read_snapshot_table(sqlite3* db);

// Whether SQLite would answer `sql` by scanning `table` (as the statement
// names it) in rowid order and sorting every row it keeps, the only plan
// whose ties the snapshot's order reproduces: its sort keeps ties in the
// order it met them. Read from EXPLAIN QUERY PLAN, whose top-level steps
// must be exactly that scan and that sort; subqueries of the WHERE clause,
// which only filter, may stand beside them. Any other wording is read as
// another plan, so the statements answer and the counters show it.
Result<bool> scans_and_sorts(sqlite3* db, std::string_view sql, std::string_view table);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_TABLE_H_
