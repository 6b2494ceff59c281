/*
 * Runs the storage layer's statements through the SQLite C API and reports how many rows each
 * request read. Every request goes through `run`, which prepares, binds and steps a statement and
 * copies its rows into plain structs or strings; the public functions then add up the sizes of
 * those vectors. No statement or result is kept between calls, so each call pays the full cost
 * again. The caller supplies the connection, normally from open_floor_connection, and the first
 * error ends a request and is passed up.
 */
#include "support/sql_floor.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/read_sql.h"
#include "core/storage/search_statement.h"
#include "core/text.h"
#include "support/sqlite_util.h"

// The floor runs the storage layer's own statements (core/storage/read_sql.h and
// search_statement.h), without anything SnippetLibrary adds around them.
namespace lumaket::bench {
namespace {

// Listed by hand, so a new Tuning has to be added here as well as in the two switches. all_tunings
// hands out a span over this array, which stays valid because the array has static storage.
constexpr std::array<Tuning, 6> TUNINGS = {Tuning::Default, Tuning::CacheSize, Tuning::TempStore,
                                           Tuning::MmapSize, Tuning::All, Tuning::Server};

// Holds one snippet row as SQLite delivers it: the id stays text and the flags stay integers, with
// no parsing or checking.
struct RawSnippet {
  std::string id, title, category, replacement, scope;
  std::int64_t enabled, favorite, version, updated_at;
};

struct RawBinding {
  std::string id, snippet_id, kind, value;
  std::int64_t enabled;
};

// The text is fetched before its length, because sqlite3_column_text may convert the value and
// sqlite3_column_bytes then gives the size of the converted form. SQL NULL becomes an empty
// string. The copy is needed since SQLite's pointer does not outlive the next step.
std::string text_at(sqlite3_stmt* stmt, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Columns are read by position, so the list, search and binding lookup statements must all select
// these nine in this order: five texts, then four integers.
RawSnippet snippet_at(sqlite3_stmt* s) {
  return {text_at(s, 0), text_at(s, 1), text_at(s, 2), text_at(s, 3), text_at(s, 4),
          sqlite3_column_int64(s, 5), sqlite3_column_int64(s, 6), sqlite3_column_int64(s, 7),
          sqlite3_column_int64(s, 8)};
}

RawBinding binding_at(sqlite3_stmt* s) {
  return {text_at(s, 0), text_at(s, 1), text_at(s, 2), text_at(s, 3), sqlite3_column_int64(s, 4)};
}

// Prepares `sql`, binds `params` as text, steps every row through `read`.
template <typename Row, typename Read>
Result<std::vector<Row>> run(sqlite3* db, std::string_view sql, std::span<const std::string> params,
                             Read read) {
  auto stmt = prepare_statement(db, sql);
  if (!stmt) return std::unexpected(stmt.error());
  // SQLite numbers parameters from 1, so params[0] is bound to index 1.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto r = bind_param(db, stmt->get(), static_cast<int>(i + 1), params[i]); !r) return std::unexpected(r.error());
  }
  std::vector<Row> rows;
  // Only SQLITE_DONE yields the rows. Any other code that is not a row, a busy timeout included,
  // fails the call and drops what was read so far.
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    rows.push_back(read(stmt->get()));
  }
}

Result<std::vector<RawSnippet>> snippets(sqlite3* db, std::string_view sql,
                                         std::span<const std::string> params = {}) {
  return run<RawSnippet>(db, sql, params, snippet_at);
}

Result<std::vector<RawBinding>> bindings(sqlite3* db, std::string_view sql,
                                         std::span<const std::string> params = {}) {
  return run<RawBinding>(db, sql, params, binding_at);
}

// The patterns find_snippets binds for `query`.
std::vector<std::string> like_patterns(std::string_view query) {
  // The qualified name matters: this function has the same name as the one in `storage` that it
  // calls.
  return storage::like_patterns(split_words(query));
}

std::string_view tuning_pragmas(Tuning tuning) {
  switch (tuning) {
    case Tuning::Default: return "";
    case Tuning::CacheSize: return "PRAGMA cache_size = -65536;";
    case Tuning::TempStore: return "PRAGMA temp_store = MEMORY;";
    case Tuning::MmapSize: return "PRAGMA mmap_size = 268435456;";
    case Tuning::All:
      return "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 268435456;";
    case Tuning::Server: return "PRAGMA temp_store = MEMORY;";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// The lookup that get_snippet and render_snippet share; the id of the
// snippet found, or empty.
Result<std::string> lookup(sqlite3* db, std::string_view binding, std::size_t& rows) {
  // `rows` is added to, not set, so callers start it at 0. One snippet with two bindings adds 1 +
  // 2 = 3.
  const std::array<std::string, 1> params{std::string(binding)};
  auto found = snippets(db, storage::snippet_by_text_binding_sql(), params);
  if (!found) return std::unexpected(found.error());
  rows += found->size();
  // An unknown binding is not an error: the id is empty, `rows` is unchanged and the second
  // statement is not run.
  if (found->empty()) return std::string();
  const std::array<std::string, 1> id{found->front().id};
  auto of = bindings(db, storage::bindings_of_sql(), id);
  if (!of) return std::unexpected(of.error());
  rows += of->size();
  return found->front().id;
}

}  // namespace

std::span<const Tuning> all_tunings() { return TUNINGS; }

std::string_view tuning_name(Tuning tuning) {
  switch (tuning) {
    case Tuning::Default: return "default";
    case Tuning::CacheSize: return "cache_size=-65536";
    case Tuning::TempStore: return "temp_store=MEMORY";
    case Tuning::MmapSize: return "mmap_size=256MiB";
    case Tuning::All: return "all three";
    case Tuning::Server: return "server: temp_store";
  }
  return "?";
}

// The tuning is applied last, on top of the settings that all floor connections share.
Result<storage::SqliteConnection> open_floor_connection(const char* path, Tuning tuning) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path, &raw, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and it must still be closed. Wrapping
  // it before the check covers that case and keeps it alive while its message is read.
  storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) return fail("failed to open " + std::string(path), Error(sqlite3_errmsg(raw)));
  sqlite3_busy_timeout(db.get(), 5000);
  const std::string pragmas = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; " +
                              std::string(tuning_pragmas(tuning));
  if (auto r = execute_script(db.get(), pragmas); !r) return std::unexpected(r.error());
  return db;
}

// The rows are all copied into memory before being counted, so the cost of fetching the columns is
// part of the measurement.
Result<std::size_t> floor_list_snippets(sqlite3* db) {
  auto rows = snippets(db, storage::list_snippets_sql());
  if (!rows) return std::unexpected(rows.error());
  return rows->size();
}

Result<std::size_t> floor_find_snippets(sqlite3* db, std::string_view query) {
  const std::vector<std::string> patterns = like_patterns(query);
  // A query without words has no patterns to bind, so it reads the whole list instead.
  if (patterns.empty()) return floor_list_snippets(db);
  // The statement is built for the number of patterns, so that it has one parameter for each.
  auto rows = snippets(db, storage::search_statement(patterns.size()), patterns);
  if (!rows) return std::unexpected(rows.error());
  return rows->size();
}

Result<std::size_t> floor_search(sqlite3* db, std::string_view query) {
  auto all = bindings(db, storage::all_bindings_sql());
  if (!all) return std::unexpected(all.error());
  auto found = floor_find_snippets(db, query);
  if (!found) return found;
  // With 300 bindings and 40 matching snippets the result is 340.
  return all->size() + *found;
}

Result<std::size_t> floor_get_snippet(sqlite3* db, std::string_view binding) {
  std::size_t rows = 0;
  auto id = lookup(db, binding, rows);
  // The id matters here only for its error; an unknown binding gives a count of 0.
  if (!id) return std::unexpected(id.error());
  return rows;
}

Result<std::size_t> floor_render_snippet(sqlite3* db, std::string_view binding) {
  std::size_t rows = 0;
  auto id = lookup(db, binding, rows);
  if (!id) return std::unexpected(id.error());
  // The choice lists are read even when the lookup found nothing, so an unknown binding still
  // returns their number.
  auto lists = run<std::array<std::string, 2>>(db, storage::CHOICE_LISTS_SQL, {}, [](sqlite3_stmt* s) {
    return std::array<std::string, 2>{text_at(s, 0), text_at(s, 1)};
  });
  if (!lists) return std::unexpected(lists.error());
  return rows + lists->size();
}

Result<std::size_t> floor_list_categories(sqlite3* db) {
  auto all = floor_list_snippets(db);
  if (!all) return all;
  auto names = run<std::string>(db, storage::CATEGORY_NAMES_SQL, {}, [](sqlite3_stmt* s) { return text_at(s, 0); });
  if (!names) return std::unexpected(names.error());
  // Counts both reads: 40 snippets and 6 category names give 46.
  return *all + names->size();
}

}  // namespace lumaket::bench
