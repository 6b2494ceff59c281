/*
 * Composes random changes to a snippet library as SQL text and leaves running them to the caller.
 * A row change strings together separately drawn statements without looking at the database, while
 * a schema change may first query it to learn which indexes, statistics, columns or tables exist.
 * Both raise the caller's counter, which goes into new ids and names, so it must not go back while
 * the same library is in use. Rows made here are found again by id prefix, in subqueries that run
 * with the change, so no list of them is kept in memory.
 */
#include "driver/chaos_changes.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

// Titles and categories chosen to tie in list order (favourites, then
// category and title ignoring ASCII case), where only the order SQLite
// returns them decides: the snapshot must find the same.
constexpr std::string_view TITLES[] = {"Same", "same", "SAME", "Note", "note", "Ärzte", "ärzte", ""};
constexpr std::string_view CATEGORIES[] = {"Work", "work", "WORK", "Email", "Travel", "travel",
                                           "", " Work", "Clinical", "Ärzte", "Extra 1"};
// "100%" and "a_b" hold the two LIKE wildcards, so a search for them finds the literal text only
// if it escapes them.
constexpr std::string_view WORDS[] = {"schedule", "please", "confirm", "meeting", "regards",
                                      "other", "note", "rescheduled", "100%", "a_b"};
// Two proper lists, an empty one, one with a number among the strings, and one with text after the
// closing bracket, which is not valid JSON.
constexpr std::string_view PRIORITY_OPTIONS[] = {
    R"(["Low","High"])", R"(["Low", "Normal", "High", "Urgent"])", "[]",
    R"(["x", 1])", R"(["a"] x)"};

struct NamedIndex {
  std::string_view name, on;
};
// The position counts: index_change gives the first four entries a triple weight, so a new index
// that should not have it belongs after them.
constexpr NamedIndex INDEXES[] = {
    {"chaos_fav", "snippets(favorite)"},
    {"chaos_order", "snippets(favorite, category COLLATE NOCASE, title COLLATE NOCASE)"},
    {"chaos_order_desc", "snippets(favorite DESC, category COLLATE NOCASE, title COLLATE NOCASE)"},
    {"chaos_order_updated",
     "snippets(favorite DESC, category COLLATE NOCASE, title COLLATE NOCASE, updated_at DESC)"},
    {"chaos_order_partial",
     "snippets(favorite, category COLLATE NOCASE, title COLLATE NOCASE) WHERE enabled = 1"},
    {"chaos_category_nocase", "snippets(category COLLATE NOCASE)"},
    {"chaos_title_desc", "snippets(title COLLATE NOCASE DESC)"},
    {"chaos_category_title", "snippets(category, title)"},
    {"chaos_lower_title", "snippets(lower(title))"},
    {"chaos_binding_value", "bindings(value COLLATE NOCASE)"},
};

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. Double quotes pass
// through unchanged, which the JSON option lists need.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The last group of a UUID: the low 48 bits as twelve hex digits, so 26 gives 00000000001a. Ids
// stay distinct until the counter passes 48 bits.
std::string hex12(std::uint64_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(n & 0xffffffffffffULL));
  return text;
}

// A subquery that picks one row when the statement runs. With no matching row it yields NULL, and
// "id = NULL" is true for no row, so the update or delete around it changes nothing.
std::string random_own(std::string_view table, std::string_view prefix) {
  return "(SELECT id FROM " + std::string(table) + " WHERE id LIKE '" + std::string(prefix) +
         "%' ORDER BY random() LIMIT 1)";
}

std::string own_snippet() { return random_own("snippets", OTHER_ID_PREFIX); }
std::string own_binding() { return random_own("bindings", "eeeeeeee-0001-"); }

// Each word brings its own leading space, so the result can be appended directly to other text.
std::string some_words(Prng& prng) {
  std::string text;
  for (std::uint64_t i = prng.between(2, 7); i > 0; --i) {
    text += ' ';
    text += pick<std::string_view>(prng, WORDS);
  }
  return text;
}

// A visible or hidden snippet of the other program, perhaps bound, perhaps
// unreadable (a flag stored as text, a title stored as a blob).
std::string insert_snippet(Prng& prng, std::uint64_t n, bool unreadable) {
  const std::string id = std::string(OTHER_ID_PREFIX) + hex12(n);
  // The second draw happens only when the first fails: 10% enterprise, 18% shared (0.9 * 0.2) and
  // 72% personal.
  const char* scope = prng.chance(0.1) ? "enterprise" : prng.chance(0.2) ? "shared" : "personal";
  std::string title = quoted(pick<std::string_view>(prng, TITLES));
  std::string favorite = prng.chance(0.3) ? "1" : "0";
  // Both variables already hold finished SQL literals, so either can be replaced by a quoted text
  // or a blob literal without touching the statement below. The right side of the assignment is
  // drawn before the left.
  if (unreadable) (prng.chance(0.5) ? favorite : title) = prng.chance(0.5) ? "'yes'" : "x'ff00'";
  // The phrase starts with "other ", not with CLIENT_MARK, which keeps the row out of
  // read_client_rows and so out of the client's ledger.
  std::string sql =
      "INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, version, "
      "updated_at) VALUES ('" + id + "', " + title + ", " + quoted(pick<std::string_view>(prng, CATEGORIES)) +
      ", " + quoted("other " + std::to_string(n) + some_words(prng) +
                    (prng.chance(0.2) ? " {{list:Priority}}{{cursor}}" : "")) +
      ", '" + scope + "', " + (prng.chance(0.9) ? "1" : "0") + ", " + favorite + ", 1, " +
      std::to_string(prng.between(0, 1800000000)) + ");";
  if (prng.chance(0.6)) {
    // The value carries its own quotes because the alternative is a CAST expression, which must
    // not be quoted. With only OTHER_BINDINGS phrases to draw from, clashes with existing bindings
    // are frequent.
    const std::string value = unreadable && prng.chance(0.5)
                                  ? "CAST(x'77c328' AS TEXT)"
                                  : "';w" + std::to_string(prng.between(0, OTHER_BINDINGS - 1)) + "'";
    // The binding reuses hex12(n), so snippet and binding n share their last id group. It follows
    // the snippet in the script because it refers to that snippet's id.
    sql += "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES ('eeeeeeee-0001-4000-8000-" +
           hex12(n) + "', '" + id + "', 'text', " + value + ", " + (prng.chance(0.85) ? "1" : "0") + ");";
  }
  return sql;
}

// Ten equally likely draws give the weights: three for a plain insert, two for the choice list (8
// and 9 reach default), one for each other case. Each statement ends in a semicolon so that
// row_change can join them.
Change one_row_change(Prng& prng, std::uint64_t& counter) {
  const std::uint64_t n = ++counter;
  switch (prng.between(0, 9)) {
    case 0: case 1: case 2:
      // May yield because the insert can bring a binding whose phrase is already taken.
      return {"insert", insert_snippet(prng, n, false), true};
    case 3:
      return {"unreadable row", insert_snippet(prng, n, true), true};
    case 4:
      return {"update", "UPDATE snippets SET title = " + quoted(pick<std::string_view>(prng, TITLES)) +
                            ", category = " + quoted(pick<std::string_view>(prng, CATEGORIES)) +
                            ", favorite = " + (prng.chance(0.3) ? "1" : "0") +
                            ", version = version + 1 WHERE id = " + own_snippet() + ";"};
    case 5:
      return {"delete", "DELETE FROM snippets WHERE id = " + own_snippet() + ";"};
    case 6:
      return prng.chance(0.5)
                 ? Change{"rebind", "UPDATE bindings SET value = ';w" +
                                        std::to_string(prng.between(0, OTHER_BINDINGS - 1)) +
                                        "' WHERE id = " + own_binding() + ";", true}
                 : Change{"binding switch", "UPDATE bindings SET enabled = 1 - enabled WHERE id = " +
                                                own_binding() + ";"};
    case 7:
      // The remainder limits the names to seven numbers in two spellings: n = 17 gives "Extra 3"
      // or "EXTRA 3". OR IGNORE passes over a name that breaks a uniqueness rule, and LIKE ignores
      // ASCII case, so the removal finds both spellings.
      return prng.chance(0.6)
                 ? Change{"category", "INSERT OR IGNORE INTO categories(name) VALUES (" +
                                          quoted((prng.chance(0.5) ? "Extra " : "EXTRA ") +
                                                 std::to_string(n % 7)) + ");"}
                 : Change{"category removed", "DELETE FROM categories WHERE name = (SELECT name FROM "
                                              "categories WHERE name LIKE 'extra%' ORDER BY random() LIMIT 1);"};
    default:
      return {"choice list", "UPDATE choice_lists SET options = " +
                                 quoted(pick<std::string_view>(prng, PRIORITY_OPTIONS)) +
                                 " WHERE name = 'Priority';"};
  }
}

// Every first-column text of `sql`; empty when it fails.
std::vector<std::string> texts(sqlite3* db, const std::string& sql) {
  auto found = column_texts(db, sql);
  return found ? std::move(*found) : std::vector<std::string>();
}

Change index_change(sqlite3* db, Prng& prng) {
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no sql text and cannot be
  // dropped, hence the NULL test. The name test adds the chaos index that lies on bindings.
  const auto droppable = texts(db,
      "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL AND "
      "(tbl_name = 'snippets' OR name LIKE 'chaos%')");
  if (!droppable.empty() && prng.chance(0.4)) {
    return {"drop index", "DROP INDEX IF EXISTS \"" + pick<std::string>(prng, droppable) + "\";"};
  }
  // One that is not there yet, so that the change is a change; those that
  // can serve the list order (the first four) three times as often.
  std::vector<NamedIndex> missing;
  for (std::size_t i = 0; i < std::size(INDEXES); ++i) {
    if (std::find(droppable.begin(), droppable.end(), INDEXES[i].name) != droppable.end()) continue;
    // The weight is made by repeating the entry. With all ten missing the list has 4 * 3 + 6 = 18
    // entries, so each of the first four comes up once in six draws and each other once in
    // eighteen.
    missing.insert(missing.end(), i < 4 ? 3 : 1, INDEXES[i]);
  }
  if (missing.empty()) return {"analyze", "ANALYZE;"};
  const NamedIndex& index = pick<NamedIndex>(prng, missing);
  return {"create index", "CREATE INDEX " + std::string(index.name) + " ON " + std::string(index.on) + ";"};
}

// New numbers for one row of sqlite_stat1: the planner then believes in
// other row counts and selectivities, and may pick other indexes.
Change stat_change(sqlite3* db, Prng& prng) {
  // quote() turns the index name into a literal, or into the word NULL, and either fits after "idx
  // IS" below. Before the first ANALYZE the table does not exist, the query fails, and the empty
  // result leads to the ANALYZE that creates it.
  const auto rows = texts(db, "SELECT quote(idx) || ' ' || stat FROM sqlite_stat1 WHERE tbl = 'snippets'");
  if (rows.empty()) return {"analyze", "ANALYZE;"};
  const std::string& row = pick<std::string>(prng, rows);
  const std::string idx = row.substr(0, row.find(' '));
  constexpr std::uint64_t SIZES[] = {1, 10, 1000, 1000000};
  const std::uint64_t total = pick<std::uint64_t>(prng, SIZES);
  std::string stat = std::to_string(total);
  // Starts at the space after the index name and skips the first number, which total replaces;
  // each further space stands for one more number. "'i' 500 20 1" with a total of 10 may become
  // "10 7 2".
  for (std::size_t i = row.find(' '); (i = row.find(' ', i + 1)) != std::string::npos;) {
    stat += ' ';
    stat += std::to_string(prng.between(1, total));
  }
  // ANALYZE sqlite_schema makes SQLite load the edited numbers without gathering new ones; a plain
  // ANALYZE would overwrite them.
  return {"sqlite_stat1 edit", "UPDATE sqlite_stat1 SET stat = '" + stat +
                                   "' WHERE tbl = 'snippets' AND idx IS " + idx + "; ANALYZE sqlite_schema;"};
}

Change column_change(sqlite3* db, Prng& prng, std::uint64_t n) {
  const auto columns = texts(db, "SELECT name FROM pragma_table_info('snippets')");
  // Columns are only added here, so this bound keeps the table from growing through a long run.
  if (columns.size() >= 16) return {"vacuum", "VACUUM;"};
  // A declared column with one of these names takes the name over from SQLite's built-in row
  // number, so a query using it reads 7 from every older row.
  for (std::string_view name : {"rowid", "oid", "_rowid_"}) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end() && prng.chance(0.4)) {
      return {"add column " + std::string(name),
              "ALTER TABLE snippets ADD COLUMN " + std::string(name) + " INTEGER DEFAULT 7;"};
    }
  }
  return {"add column", "ALTER TABLE snippets ADD COLUMN chaos_c" + std::to_string(n) +
                            " TEXT DEFAULT 'x';"};
}

Change table_change(sqlite3* db, Prng& prng, std::uint64_t n) {
  const auto tables = texts(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'chaos_t%'");
  if (!tables.empty() && prng.chance(0.5)) {
    return {"drop table", "DROP TABLE \"" + pick<std::string>(prng, tables) + "\";"};
  }
  const std::string name = "chaos_t" + std::to_string(n);
  // The INSERT gives the table a row, so both the schema and the data change.
  return {"new table", "CREATE TABLE " + name + "(a TEXT, b INTEGER); INSERT INTO " + name +
                           " VALUES ('x', 1);"};
}

}  // namespace

// Joins the kinds with a plus sign, as in "insert+update", and raises the counter once per part.
// One part that may yield marks the whole change, since the parts are meant to succeed or fail
// together. The script has no BEGIN or COMMIT of its own.
Change row_change(Prng& prng, std::uint64_t& counter) {
  Change change = one_row_change(prng, counter);
  for (std::uint64_t more = prng.between(0, 2); more > 0; --more) {
    Change next = one_row_change(prng, counter);
    change.kind += "+" + next.kind;
    change.sql += next.sql;
    change.may_yield = change.may_yield || next.may_yield;
  }
  return change;
}

// Four draws in ten go to indexes and two to tables. VACUUM fails inside a transaction, so the
// caller must not wrap these scripts in one.
Change schema_change(sqlite3* db, Prng& prng, std::uint64_t& counter) {
  const std::uint64_t n = ++counter;
  switch (prng.between(0, 9)) {
    case 0: case 1: case 2: case 3:
      return index_change(db, prng);
    case 4:
      return {"analyze", "ANALYZE;"};
    case 5:
      return stat_change(db, prng);
    case 6:
      return column_change(db, prng, n);
    case 7:
      return {"vacuum", "VACUUM;"};
    default:
      return table_change(db, prng, n);
  }
}

}  // namespace lumaket::bench
