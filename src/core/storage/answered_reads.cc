// The reads a snapshot can answer: the one place that chooses between the
// snapshot and the statements, inside one read transaction per read.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/row_readers.h"
#include "core/storage/snapshot/search.h"
#include "core/storage/statement.h"

namespace lumaket::storage {
namespace {

// Ends a read transaction begun by begin_read. Nothing was written in it, so
// ending it cannot lose anything; a failed COMMIT is rolled back.
struct EndRead {
  void operator()(sqlite3* db) const {
    if (sqlite3_get_autocommit(db) != 0) return;
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
};
using ReadTransaction = std::unique_ptr<sqlite3, EndRead>;

// One read: its transaction (none inside a transaction already open) and
// how it is answered. Whichever way answers, it reads the state and the
// schema the choice was made in.
struct AnsweredRead {
  ReadTransaction transaction;
  SnapshotPolicy::Choice choice;
};

AnsweredRead begin_read(sqlite3* db, SnapshotPolicy& policy) {
  // Inside a transaction this connection may have written what no snapshot
  // holds, and a read transaction cannot begin.
  if (sqlite3_get_autocommit(db) == 0) {
    return {nullptr, policy.statements(StatementsReason::InTransaction)};
  }
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return {nullptr, policy.statements(StatementsReason::NoReadTransaction)};
  }
  ReadTransaction transaction(db);
  return {std::move(transaction), policy.choose(db)};
}

}  // namespace

void SnippetLibrary::set_read_path(ReadPath path) {
  Hold hold(*this);
  snapshots_.set_path(path);
}

bool SnippetLibrary::release_snapshot() {
  Hold hold(*this);
  return snapshots_.release();
}

SnapshotCounters SnippetLibrary::snapshot_counters() {
  Hold hold(*this);
  return snapshots_.counters();
}

void SnippetLibrary::set_snapshot_clock_for_testing(SnapshotPolicy::Clock::time_point (*now)()) {
  Hold hold(*this);
  snapshots_.set_clock_for_testing(now);
}

Result<SnippetMatches> SnippetLibrary::matches_by_statements(std::string_view query) {
  auto bindings = all_bindings();
  if (!bindings) return std::unexpected(std::move(bindings.error()));
  auto found = find_snippets_by_statements(query);
  if (!found) return std::unexpected(std::move(found.error()));
  return statement_matches(std::move(*found), *bindings, true);
}

Result<SnippetMatches> SnippetLibrary::find_snippets(std::string_view query) {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  AnsweredRead read = begin_read(*db, snapshots_);
  if (read.choice.snapshot) {
    auto answer = search_snapshot(*db, read.choice.snapshot, query, snapshots_);
    if (answer) {
      snapshots_.answered_from_snapshot(read.choice);
      return std::move(*answer);
    }
    read.choice.reason = answer.error();
  }
  auto found = matches_by_statements(query);
  snapshots_.answered_by_statements(read.choice);
  return found;
}

Result<CategoryListing> SnippetLibrary::listing_from_snapshot(
    const SnapshotPolicy::Choice& choice, bool with_names) {
  // The names are read once per snapshot, in its state: searches never
  // need them, so the snapshot's reading leaves them out.
  std::shared_ptr<const std::vector<std::string>>& known = snapshots_.category_names();
  if (with_names && !known) {
    auto read_names = read_category_names(db_.get());
    if (!read_names) {
      whole_list(choice.snapshot, false);  // logs what the list statement logs first
      return std::unexpected(std::move(read_names.error()));
    }
    known = std::make_shared<const std::vector<std::string>>(std::move(*read_names));
  }
  return CategoryListing{whole_list(choice.snapshot, false),
                         with_names ? known : std::make_shared<const std::vector<std::string>>()};
}

Result<CategoryListing> SnippetLibrary::listing_by_statements(bool with_names) {
  auto found = list_snippets_by_statements();
  if (!found) return std::unexpected(std::move(found.error()));
  SnippetMatches listed = statement_matches(std::move(*found), {}, false);
  std::vector<std::string> names;
  if (with_names) {
    auto read_names = category_names_by_statements();
    if (!read_names) return std::unexpected(std::move(read_names.error()));
    names = std::move(*read_names);
  }
  return CategoryListing{std::move(listed),
                         std::make_shared<const std::vector<std::string>>(std::move(names))};
}

Result<CategoryListing> SnippetLibrary::listing(bool with_names) {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  // Both reads in one transaction, whichever way they are answered: a commit
  // between them shows in neither.
  AnsweredRead read = begin_read(*db, snapshots_);
  if (read.choice.snapshot) {
    auto listed = listing_from_snapshot(read.choice, with_names);
    snapshots_.answered_from_snapshot(read.choice);
    return listed;
  }
  auto listed = listing_by_statements(with_names);
  snapshots_.answered_by_statements(read.choice);
  return listed;
}

Result<SnippetMatches> SnippetLibrary::list_snippets() {
  auto listed = listing(false);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::move(listed->snippets);
}

Result<CategoryListing> SnippetLibrary::category_listing() { return listing(true); }

}  // namespace lumaket::storage
