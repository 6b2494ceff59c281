/*
 * Plays another program that alters a library's schema, and tells which of the snapshot's reasons
 * for leaving a read to the SQL statements the result justifies. make_schema_change draws one
 * change and runs it; undo_schema_changes_sql inspects the database and builds the SQL to remove
 * such changes, without running it. reasons_to_step_aside judges by the schema as it stands, not
 * by a record of changes made, so it also holds after several changes or an undo.
 */
#include "support/schema_changes.h"

#include <algorithm>
#include <iterator>

#include "core/storage/search_statement.h"
#include "core/text.h"

namespace lumaket::testing {
namespace {

// Indexes another program might add, named so that undo finds them.
const std::string INDEXES[] = {
    // Serve the order, in part or whole, one way or the other.
    "changed_favorite ON snippets(favorite)",
    "changed_favorite_desc ON snippets(favorite DESC)",
    "changed_order ON snippets(favorite, category COLLATE NOCASE, title COLLATE NOCASE)",
    "changed_order_desc ON snippets(favorite DESC, category COLLATE NOCASE, "
    "title COLLATE NOCASE, updated_at DESC)",
    "changed_partial ON snippets(favorite) WHERE favorite <> 0",
    // Covers every column the statements read.
    "changed_cover ON snippets(category, title, id, replacement, scope, enabled, favorite, "
    "version, updated_at)",
    // Serve nothing the statements do.
    "changed_title ON snippets(title COLLATE NOCASE)",
    "changed_expression ON snippets(lower(title))",
};

// The first column of each row as text, with NULL as an empty string. SQL that does not prepare
// gives an empty list, the same as no rows.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    values.emplace_back(text != nullptr ? text : "");
  }
  sqlite3_finalize(stmt);
  return values;
}

// `name` goes into the SQL unescaped, so it must hold no single quote.
bool exists(sqlite3* db, const std::string& name) {
  return !column(db, "SELECT name FROM sqlite_schema WHERE name = '" + name + "'").empty();
}

// "changed_title ON snippets(title COLLATE NOCASE)" gives "changed_title".
std::string index_name(const std::string& definition) {
  return definition.substr(0, definition.find(' '));
}

// An edit of the statistics the planner weighs an index by; only ANALYZE
// makes their table.
std::string stat_edit_sql(sqlite3* db, Choices& choices) {
  std::string sql;
  if (!exists(db, "sqlite_stat1")) sql += "ANALYZE;";
  // The index need not exist: the row is written either way.
  const std::string index = index_name(choices.pick(INDEXES));
  // The first number is the rows in the index, each later one the average rows sharing a value of
  // its leading columns. So "1000000 1" makes an index look nearly unique and "1000000 500000"
  // makes it look almost useless.
  static const std::string STATS[] = {"1000000 1", "1000000 500000", "10 10", "1000 1 1 1"};
  return sql + "DELETE FROM sqlite_stat1 WHERE idx = '" + index +
         "'; INSERT INTO sqlite_stat1 VALUES('snippets', '" + index + "', '" +
         choices.pick(STATS) + "');";
}

// SQLite reaches the row id by three names, in any case, and a column of the same name hides that
// one. Columns "ROWID" and "oid" still leave _rowid_ free, so the answer is false until all three
// are taken.
bool all_row_id_names_taken(sqlite3* schema) {
  const std::vector<std::string> columns =
      column(schema, "SELECT name FROM pragma_table_info('snippets')");
  return std::ranges::all_of(std::vector<std::string>{"rowid", "_rowid_", "oid"},
                             [&](const std::string& name) {
                               return std::ranges::any_of(columns, [&](const std::string& c) {
                                 return ascii_iequals(c, name);
                               });
                             });
}

// An index added to `snippets` may serve the order or cover every column;
// statistics may turn SQLite to scanning even the category index.
bool plan_may_differ(sqlite3* schema) {
  // Automatic indexes and the library's own category index are left out, as they are there without
  // any change. The mere presence of sqlite_stat1 counts, whatever its rows say.
  return !column(schema,
                 "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'snippets' "
                 "AND name <> 'idx_snippets_category' AND name NOT LIKE 'sqlite_autoindex%' "
                 "UNION ALL SELECT name FROM sqlite_schema WHERE name = 'sqlite_stat1'")
              .empty();
}

}  // namespace

std::string make_schema_change(sqlite3* db, Choices& choices) {
  std::string sql;
  // Creating an index gets two of the eight draws, and 7 falls to the default.
  switch (choices.below(8)) {
    case 0:
    case 1: sql = "CREATE INDEX IF NOT EXISTS " + choices.pick(INDEXES); break;
    case 2: sql = "DROP INDEX IF EXISTS " + index_name(choices.pick(INDEXES)); break;
    case 3: sql = "ANALYZE"; break;
    case 4: sql = stat_edit_sql(db, choices); break;
    case 5: sql = "ALTER TABLE snippets ADD COLUMN changed_note TEXT DEFAULT 'x'"; break;
    case 6: sql = "VACUUM"; break;
    default: sql = "CREATE TABLE IF NOT EXISTS changed_table(x)"; break;
  }
  // The result is ignored, since a change may be refused, as when changed_note is added a second
  // time. The returned text is thus what was tried, not proof that it took effect.
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  return sql;
}

std::string undo_schema_changes_sql(sqlite3* db) {
  // Undo drops a column not listed here, so a new column of the real schema must be added to this
  // list.
  static const std::string USUAL[] = {"id", "title", "category", "replacement", "scope",
                                      "enabled", "favorite", "version", "updated_at"};
  std::string sql;
  for (const std::string& index :
       column(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'changed%'")) {
    sql += "DROP INDEX \"" + index + "\";";
  }
  // sqlite_stat4 exists only where SQLite was built to gather it, so each table is looked up
  // first.
  for (const char* table : {"changed_table", "sqlite_stat1", "sqlite_stat4"}) {
    if (exists(db, table)) sql += "DROP TABLE " + std::string(table) + ";";
  }
  for (const std::string& name : column(db, "SELECT name FROM pragma_table_info('snippets')")) {
    if (std::find(std::begin(USUAL), std::end(USUAL), name) == std::end(USUAL)) {
      sql += "ALTER TABLE snippets DROP COLUMN \"" + name + "\";";
    }
  }
  return sql;
}

std::vector<storage::StatementsReason> reasons_to_step_aside(sqlite3* schema,
                                                             std::string_view tool,
                                                             const nlohmann::json& arguments) {
  using storage::StatementsReason;
  std::vector<StatementsReason> reasons;
  // These two reasons come from the schema alone and so apply to either tool; the ones further
  // down need a search with a text query.
  if (all_row_id_names_taken(schema)) reasons.push_back(StatementsReason::RowIdHidden);
  if (plan_may_differ(schema)) reasons.push_back(StatementsReason::OrderNotRebuilt);
  const auto query = arguments.find("query");
  if (tool != "search_snippets" || query == arguments.end() || !query->is_string()) {
    return reasons;
  }
  const std::string& text = query->get_ref<const std::string&>();
  // Exactly 1000 words does not count as past the limit.
  if (count_words(text) > 1000) reasons.push_back(StatementsReason::RefusalUnsure);
  // A value of -1 reads the limit without changing it.
  const int limit = sqlite3_limit(schema, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  for (const std::string_view word : split_words(text)) {
    // What is measured is the finished pattern in bytes, not the word. One unfit word is enough,
    // so the loop stops and the reason is listed once.
    if (storage::like_pattern(word).size() > static_cast<std::size_t>(limit)) {
      reasons.push_back(StatementsReason::WordsUnfit);
      break;
    }
  }
  return reasons;
}

}  // namespace lumaket::testing
