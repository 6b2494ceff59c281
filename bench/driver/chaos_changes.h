#ifndef LUMAKET_BENCH_DRIVER_CHAOS_CHANGES_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_CHANGES_H_

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

#include "gen/prng.h"

// What the other program of the chaos soak does to the library file, as
// SQL: changes of rows, as the desktop application makes them, and changes
// of the schema, as another program (or a newer application) may. It never
// touches the rows of the soak's client, whose phrases begin with
// CLIENT_MARK, so that the client's ledger stays exact beside it.
namespace lumaket::bench {

inline constexpr std::string_view CLIENT_MARK = "chaos#";

// The other program's own snippets have ids with this prefix and text
// bindings ";w0" to ";w11", which the client sometimes asks for too.
inline constexpr std::string_view OTHER_ID_PREFIX = "eeeeeeee-0000-4000-8000-";
inline constexpr int OTHER_BINDINGS = 12;

template <typename T>
const T& pick(Prng& prng, std::span<const T> choices) {
  return choices[prng.between(0, choices.size() - 1)];
}

// One change, its kind for the figures, and whether it may fail on a
// unique binding that the server holds (the other program then gives way).
struct Change {
  std::string kind;
  std::string sql;
  bool may_yield = false;
};

// A transaction of row changes (one to three of them) on the other
// program's own rows, the categories and the choice lists: inserts with
// titles and categories that tie in list order, updates, deletes, rebinding,
// rows that cannot be read, choice lists that cannot be parsed. `counter`
// makes ids and names unique; the caller raises it.
Change row_change(Prng& prng, std::uint64_t& counter);

// One change of the schema, chosen with a look at what `db` holds: CREATE
// and DROP INDEX on snippets (among them indexes that can serve the list
// order), ANALYZE, edits of sqlite_stat1, ALTER TABLE ADD COLUMN (also
// rowid, oid and _rowid_), VACUUM, a new table or its removal.
Change schema_change(sqlite3* db, Prng& prng, std::uint64_t& counter);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_CHANGES_H_
