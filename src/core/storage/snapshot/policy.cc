// When the snapshot is read. Reading one costs one to four times what the
// statements take for one request, and then it answers every request for
// almost nothing until the library changes. Under another program that
// commits now and then, a snapshot read at the wrong moment serves one or
// two requests and is wasted, so a change is first answered by the
// statements, and the snapshot is read again only once they have cost
// RENT_FACTOR times what the last reading took (the ski-rental rule): then,
// whenever the library changes next, the reading wasted at most 1 /
// RENT_FACTOR of what the statements cost meanwhile. The first snapshot of
// the process is read at once, when nothing is known of its cost.
#include "core/storage/snapshot/policy.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/storage/statement.h"

namespace lumaket::storage {
namespace {

// Every change costs at most 1 / RENT_FACTOR more than the statements alone.
constexpr int RENT_FACTOR = 5;

Result<std::int64_t> read_data_version(sqlite3* db) {
  auto stmt = prepare(db, "PRAGMA data_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

// The snapshot, or why it could not be read. Running out of memory while
// reading it is such a reason: the partial snapshot is released as the
// failure unwinds, and the statements, which need far less at once, answer.
std::expected<std::shared_ptr<const LibrarySnapshot>, StatementsReason> read_snapshot(
    sqlite3* db, std::shared_ptr<const LibrarySnapshot> previous) {
  try {
    auto table = read_snapshot_table(db);
    if (!table) return std::unexpected(table.error().reason);
    auto loaded = LibrarySnapshot::load(db, *table, std::move(previous));
    if (!loaded) return std::unexpected(StatementsReason::LoadFailed);
    return std::move(*loaded);
  } catch (const std::bad_alloc&) {
    return std::unexpected(StatementsReason::LoadFailed);
  }
}

}  // namespace

bool SnapshotPolicy::release() {
  const bool held = snapshot_ != nullptr;
  forget_snapshot();
  statements_next_ = true;
  return held;
}

void SnapshotPolicy::forget_snapshot() {
  snapshot_.reset();
  category_names_.reset();
  search_plans_.clear();
}

SnapshotPolicy::Choice SnapshotPolicy::statements(StatementsReason reason) const {
  return Choice{nullptr, reason, false, now_()};
}

void SnapshotPolicy::enter_state(sqlite3* db, const State& state) {
  state_ = state;
  rent_ = {};
  refused_.reset();
  // SQLite checks the schema's version only when a statement runs, never
  // when one is prepared or explained, and it reads sqlite_stat1 only with
  // the schema, whose version an edit of the statistics leaves alone.
  // Resetting the schema makes the next prepare read both from this
  // transaction's state. A failure leaves the schema as it was: then at
  // worst the statements and the checks plan on the same older schema.
  sqlite3_exec(db, "PRAGMA writable_schema = RESET", nullptr, nullptr, nullptr);
}

bool SnapshotPolicy::pays_to_load() const {
  if (path_ == ReadPath::SnapshotAlways || !load_cost_) return true;
  return rent_ >= RENT_FACTOR * *load_cost_;
}

SnapshotPolicy::Choice SnapshotPolicy::choose(sqlite3* db) {
  const Clock::time_point started = now_();
  auto version = read_data_version(db);
  if (!version) return statements(StatementsReason::NoReadTransaction);
  const State state{*version, own_commits_};
  // The snapshot of an older state is set aside: its memory is reused if a
  // new one is read now, and freed otherwise.
  std::shared_ptr<const LibrarySnapshot> stale;
  if (state_ != state) {
    stale = std::move(snapshot_);
    forget_snapshot();
    enter_state(db, state);
  }
  Choice choice{nullptr, StatementsReason::Off, false, started};
  if (path_ == ReadPath::Statements) return choice;
  if (std::exchange(statements_next_, false)) {
    choice.reason = StatementsReason::Released;
  } else if (snapshot_) {
    choice.snapshot = snapshot_;
    choice.reused = true;
  } else if (refused_) {
    choice.reason = *refused_;
  } else if (!pays_to_load()) {
    choice.reason = StatementsReason::Settling;
  } else {
    choice = load(db, std::move(stale));
    choice.started = started;
  }
  return choice;
}

SnapshotPolicy::Choice SnapshotPolicy::load(sqlite3* db,
                                            std::shared_ptr<const LibrarySnapshot> previous) {
  const Clock::time_point started = now_();
  auto loaded = read_snapshot(db, std::move(previous));
  load_cost_ = now_() - started;
  if (!loaded) {
    refused_ = loaded.error();
    return statements(*refused_);
  }
  ++counters_.loads;
  ++process_snapshot_counters().loads;
  snapshot_ = std::move(*loaded);
  return Choice{snapshot_, StatementsReason::Off, false, started};
}

void SnapshotPolicy::answered_from_snapshot(const Choice& choice) {
  for (SnapshotCounters* counters : {&counters_, &process_snapshot_counters()}) {
    ++counters->answers;
    if (choice.reused) ++counters->reuses;
  }
}

void SnapshotPolicy::answered_by_statements(const Choice& choice) {
  if (choice.reason == StatementsReason::Settling) rent_ += now_() - choice.started;
  for (SnapshotCounters* counters : {&counters_, &process_snapshot_counters()}) {
    ++counters->statements[static_cast<std::size_t>(choice.reason)];
  }
}

std::optional<bool> SnapshotPolicy::search_plan(std::size_t words) const {
  const auto known = std::ranges::find(search_plans_, words, &std::pair<std::size_t, bool>::first);
  if (known == search_plans_.end()) return std::nullopt;
  return known->second;
}

void SnapshotPolicy::note_search_plan(std::size_t words, bool scans_and_sorts) {
  search_plans_.emplace_back(words, scans_and_sorts);
}

}  // namespace lumaket::storage
