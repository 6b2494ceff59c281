#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_TABLE_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_TABLE_H_

#include <sqlite3.h>

#include <string>

#include "core/error.h"
#include "core/storage/read_sql.h"

// What the snapshot needs to know of the `snippets` table before it reads
// it: whether the list statement's order can be rebuilt from one scan of the
// rows, and how SQL can name a row.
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

// Fails with a reason when the snapshot cannot reproduce the list statement
// exactly: SQLite would answer it otherwise than by scanning the table in
// rowid order and sorting the rows (an index serving the order, say, whose
// ties SQLite does not keep in rowid order), or every name of the row id is
// taken by a column. Fails with SQLite's error when a statement does.
Result<SnapshotTable> read_snapshot_table(sqlite3* db);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_TABLE_H_
