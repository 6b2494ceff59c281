#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_SEARCH_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_SEARCH_H_

#include <sqlite3.h>

#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/records.h"
#include "core/storage/snapshot/counters.h"
#include "core/storage/snapshot/policy.h"
#include "core/storage/snapshot/snapshot.h"

// The reads of search_snippets and list_categories answered from a
// snapshot, with exactly the results, WARN records (in the same order) and
// errors of the statements they stand for.
namespace lumaket::storage {

// The search for `query` answered from `snapshot`, current in the read
// transaction open on `db`; or why the statements must answer it instead
// (nothing is logged then). `policy` keeps what was learnt of the search
// statement in the snapshot's state.
std::expected<Result<SnippetMatches>, StatementsReason> search_snapshot(
    sqlite3* db, std::shared_ptr<const LibrarySnapshot> snapshot, std::string_view query,
    SnapshotPolicy& policy);

// Every entry of `snapshot` in list order, as the list statement reads it:
// the unreadable ones log their warnings in their place.
SnippetMatches whole_list(std::shared_ptr<const LibrarySnapshot> snapshot, bool with_bindings);

// What the statements read (`found` in their order, the bindings in
// all_bindings order), as matches.
SnippetMatches statement_matches(std::vector<Snippet> found, std::span<const Binding> bindings,
                                 bool with_bindings);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_SEARCH_H_
