// The two facts about `snippets` that a snapshot is built on, checked in the
// same read transaction as the rows.
#include "core/storage/snapshot_table.h"

#include <array>
#include <string_view>
#include <vector>

#include "core/storage/read_sql.h"
#include "core/storage/records.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

// What EXPLAIN QUERY PLAN says of the list statement when it reads the
// table in rowid order and sorts every row. The snapshot sorts rows read in
// that order with a stable sort on the same keys, which is the same order
// only for this plan.
constexpr std::array<std::string_view, 2> SCAN_AND_SORT = {"SCAN snippets",
                                                           "USE TEMP B-TREE FOR ORDER BY"};

Result<std::vector<std::string>> first_column(sqlite3* db, const std::string& sql, int column) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<std::string> values;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return values;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), column));
    values.emplace_back(text != nullptr ? text : "");
  }
}

}  // namespace

Result<SnapshotTable> read_snapshot_table(sqlite3* db) {
  auto plan = first_column(db, "EXPLAIN QUERY PLAN " + list_snippets_sql(), 3);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!std::ranges::equal(*plan, SCAN_AND_SORT)) {
    return fail("the list statement does not scan and sort the snippets table");
  }
  auto columns = first_column(db, "SELECT name FROM pragma_table_info('snippets')", 0);
  if (!columns) return std::unexpected(std::move(columns.error()));
  for (const std::string_view name : {"rowid", "_rowid_", "oid"}) {
    if (std::ranges::any_of(*columns, [&](const std::string& c) { return ascii_iequals(c, name); })) {
      continue;
    }
    SnapshotTable table;
    table.rowid_name = name;
    table.rows_sql = "SELECT " + std::string(SNIPPET_COLUMN_LIST) + ", " + table.rowid_name +
                     " FROM snippets";  // the row id at SNIPPET_COLUMN_COUNT
    return table;
  }
  return fail("every name of the snippets table's row id is taken by a column");
}

}  // namespace lumaket::storage
