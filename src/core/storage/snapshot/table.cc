// The facts about `snippets` and about SQLite's plans that a snapshot is
// built on, checked in the same read transaction as the rows.
#include "core/storage/snapshot/table.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/storage/records.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

// The value of the first column of every row of `sql`, as text.
Result<std::vector<std::string>> first_column(sqlite3* db, const std::string& sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<std::string> values;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return values;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    values.emplace_back(text != nullptr ? text : "");
  }
}

}  // namespace

Result<bool> scans_and_sorts(sqlite3* db, std::string_view sql, std::string_view table) {
  // Columns: id, parent, notused, detail. Steps at the top have parent 0;
  // a correlated subquery is a top-level step whose own steps hang below.
  auto plan = prepare(db, "EXPLAIN QUERY PLAN " + std::string(sql));
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::vector<std::string> top;
  for (;;) {
    const int rc = sqlite3_step(plan->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
    if (sqlite3_column_int64(plan->get(), 1) != 0) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(plan->get(), 3));
    const std::string_view detail = text != nullptr ? text : "";
    if (!detail.starts_with("CORRELATED ")) top.emplace_back(detail);
  }
  const std::array<std::string, 2> scan_and_sort = {"SCAN " + std::string(table),
                                                    "USE TEMP B-TREE FOR ORDER BY"};
  return std::ranges::equal(top, scan_and_sort);
}

std::expected<SnapshotTable, TableRefusal> read_snapshot_table(sqlite3* db) {
  auto sorts = scans_and_sorts(db, list_snippets_sql(), "snippets");
  if (!sorts) return std::unexpected(TableRefusal{StatementsReason::LoadFailed, sorts.error()});
  if (!*sorts) {
    return std::unexpected(TableRefusal{
        StatementsReason::OrderNotRebuilt,
        Error("the list statement does not scan and sort the snippets table")});
  }
  auto columns = first_column(db, "SELECT name FROM pragma_table_info('snippets')");
  if (!columns) return std::unexpected(TableRefusal{StatementsReason::LoadFailed, columns.error()});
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
  return std::unexpected(
      TableRefusal{StatementsReason::RowIdHidden,
                   Error("every name of the snippets table's row id is taken by a column")});
}

}  // namespace lumaket::storage
