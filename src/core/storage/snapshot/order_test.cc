#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/storage/snapshot/order.h"
#include "core/storage/sqlite_handle.h"
#include "core/storage/statement.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

// Values of every storage class, equal under one comparison and not
// another, and texts that NOCASE reads only up to a NUL.
const char* const SORT_VALUES[] = {
    "NULL",        "0",        "1",           "2",          "-1",         "1.0",
    "0.5",         "1.5",      "9223372036854775807",       "9.2233720368547758e18",
    "'x'",         "'X'",      "'a'",         "'A'",        "'ab'",       "'aB'",
    "''",          "'a'||char(0)||'z'",       "'a'||char(0)||'b'",        "'a'||char(0)",
    "'abcdefgh'",  "'ABCDEFGHI'",             "'abcdefgh'||char(0)||'x'", "X'00'",
    "X'41'",       "X''",      "'\xC3\xA9'",  "'\xC3\x89'", "'['",        "'_'",
};

// Rows of many combinations of those values; then rows in two groups of
// equal favorite and category whose titles come once forwards and once
// backwards, so that titles that only tie meet in both rowid orders.
std::string rows_sql() {
  std::string sql = "CREATE TABLE t(favorite, category, title);";
  const std::size_t n = std::size(SORT_VALUES);
  auto row = [&](std::string_view favorite, std::string_view category, std::string_view title) {
    sql += "INSERT INTO t VALUES(" + std::string(favorite) + ", " + std::string(category) + ", " +
           std::string(title) + ");";
  };
  for (std::size_t i = 0; i < 900; ++i) {
    row(SORT_VALUES[(i * 7) % 9], SORT_VALUES[(i * 5 + i / 31) % n],
        SORT_VALUES[(i * 11 + i / 7) % n]);
  }
  for (std::size_t i = 0; i < 2 * n; ++i) {
    const std::size_t title = i < n ? i : 2 * n - 1 - i;
    row(i % 2 == 0 ? "1" : "1.0", i % 3 == 0 ? "'x'" : "'X'", SORT_VALUES[title]);
  }
  return sql;
}

// The in-memory order of rows read in scan order is SQLite's own order for
// ORDER BY favorite DESC, category COLLATE NOCASE, title COLLATE NOCASE.
TEST(ListOrder, IsTheOrderOfSqlitesSort) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqliteConnection db(raw);
  ASSERT_TRUE(execute(db.get(), rows_sql()));

  std::vector<std::int64_t> expected;
  auto sorted = prepare(db.get(),
                        "SELECT rowid FROM t ORDER BY favorite DESC, category COLLATE NOCASE, "
                        "title COLLATE NOCASE");
  ASSERT_TRUE(sorted);
  while (sqlite3_step(sorted->get()) == SQLITE_ROW) {
    expected.push_back(sqlite3_column_int64(sorted->get(), 0));
  }

  // The scan's values, kept: their bytes must outlive the statement's rows.
  struct Row {
    std::int64_t rowid;
    std::vector<SqlValue> values;
    std::vector<std::string> bytes;
  };
  std::vector<Row> rows;
  auto scan = prepare(db.get(), "SELECT favorite, category, title, rowid FROM t");
  ASSERT_TRUE(scan);
  while (sqlite3_step(scan->get()) == SQLITE_ROW) {
    Row& row = rows.emplace_back();
    row.rowid = sqlite3_column_int64(scan->get(), 3);
    for (int c = 0; c < 3; ++c) {
      row.values.push_back(column_value(scan->get(), c));
      row.bytes.emplace_back(row.values.back().bytes);
    }
  }
  for (Row& row : rows) {
    for (int c = 0; c < 3; ++c) row.values[c].bytes = row.bytes[c];
  }
  const ListOrder order =
      sort_in_list_order(static_cast<std::uint32_t>(rows.size()), [&](std::uint32_t i) {
        return ListKeys{rows[i].values[0], rows[i].values[1], rows[i].values[2]};
      });
  std::vector<std::int64_t> found;
  for (const std::uint32_t i : order.rows) found.push_back(rows[i].rowid);
  EXPECT_EQ(found, expected);
  // Two rows share a category index exactly when their values are of one
  // type and the same bytes (numbers: the same bits).
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const SqlValue& a = rows[i].values[1];
      const SqlValue& b = rows[j].values[1];
      const bool same = a.type == b.type && a.bytes == b.bytes && a.integer == b.integer &&
                        std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
      EXPECT_EQ(order.category_of[i] == order.category_of[j], same) << i << " " << j;
    }
  }
  EXPECT_LE(order.categories, rows.size());
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
