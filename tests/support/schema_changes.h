#ifndef LUMAKET_TESTS_SUPPORT_SCHEMA_CHANGES_H_
#define LUMAKET_TESTS_SUPPORT_SCHEMA_CHANGES_H_

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage/snapshot/counters.h"
#include "support/snapshot_differential.h"

// Changes another program makes to a library's schema while the server
// runs, and what they allow the snapshot: the generator of the comparison
// tests and the fuzzer.
namespace lumaket::testing {

// One change of the schema by another program, made on `db` (outside any
// transaction, since VACUUM needs that): an index on `snippets` that can
// serve the list order, in part or whole, ascending or descending, or
// cover every column, or one that cannot; dropping such an index; ANALYZE;
// an edit of sqlite_stat1; a column added to `snippets`; VACUUM; a new
// table. Returns what it did, for messages.
std::string make_schema_change(sqlite3* db, Choices& choices);

// The SQL that undoes every change make_schema_change can make but VACUUM.
std::string undo_schema_changes_sql(sqlite3* db);

// Why the statements may answer `tool` called with `arguments` on the
// library `schema` reads, where the snapshot cannot stand for them: every
// name of the row id taken, an index on `snippets` that was added (it may
// serve the order, or cover every column) or statistics (they may turn
// SQLite to another plan), a word too long for SQLite's LIKE, a query past
// the word limit.
std::vector<storage::StatementsReason> reasons_to_step_aside(sqlite3* schema,
                                                             std::string_view tool,
                                                             const nlohmann::json& arguments);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_SCHEMA_CHANGES_H_
