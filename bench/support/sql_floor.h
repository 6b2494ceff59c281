#ifndef LUMAKET_BENCH_SUPPORT_SQL_FLOOR_H_
#define LUMAKET_BENCH_SUPPORT_SQL_FLOOR_H_

#include <sqlite3.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/storage/sqlite_handle.h"

// The SQL floor: the statements each tool prescribes, run straight through
// the SQLite C API with nothing around them (no records, no visibility rule,
// no JSON). Each statement is prepared per call, every row is stepped and its
// columns copied into memory as text and integers, as the server must at the
// least. Timing these against the server shows what its own layers cost.
namespace lumaket::bench {

// Connection settings under test: SQLite's defaults, three candidates alone
// and together, and the one the server keeps.
enum class Tuning {
  Default,
  CacheSize,  // PRAGMA cache_size = -65536 (64 MiB of page cache)
  TempStore,  // PRAGMA temp_store = MEMORY (sorts without temporary files)
  MmapSize,   // PRAGMA mmap_size = 268435456 (read pages through a 256 MiB map)
  All,        // all three
  Server,     // what the server sets: temp_store = MEMORY
};

std::span<const Tuning> all_tunings();
std::string_view tuning_name(Tuning tuning);

// A fresh connection opened as the server opens its library (read-write,
// create, URI names, no mutex, extended result codes, 5000 ms busy timeout,
// WAL journal, foreign keys on), then the pragmas of `tuning`.
Result<storage::SqliteConnection> open_floor_connection(const char* path, Tuning tuning);

// One "request" each; the result is the number of rows read.
// search_snippets: all_bindings' statement, then the find statement for the
// words of `query` (or the list statement when it has none).
Result<std::size_t> floor_search(sqlite3* db, std::string_view query);
// get_snippet by binding: the text-binding lookup, then bindings_of.
Result<std::size_t> floor_get_snippet(sqlite3* db, std::string_view binding);
// render_snippet by binding: the lookup, bindings_of, then the choice lists.
Result<std::size_t> floor_render_snippet(sqlite3* db, std::string_view binding);
// list_categories: the list statement, then the category names statement.
Result<std::size_t> floor_list_categories(sqlite3* db);

// The storage operations alone, for comparison with SnippetLibrary.
Result<std::size_t> floor_list_snippets(sqlite3* db);
Result<std::size_t> floor_find_snippets(sqlite3* db, std::string_view query);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_SUPPORT_SQL_FLOOR_H_
