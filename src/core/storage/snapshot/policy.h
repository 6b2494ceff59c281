#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_POLICY_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_POLICY_H_

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/snapshot/counters.h"
#include "core/storage/snapshot/snapshot.h"

// When the snapshot answers the reads it stands for and when the
// statements do, and the snapshot itself with what was learnt in its state.
namespace lumaket::storage {

// Which way the reads that a snapshot can answer are answered.
enum class ReadPath {
  Statements,      // always the statements: the reference
  Snapshot,        // the snapshot where it pays (the default)
  SnapshotAlways,  // the snapshot wherever it can answer, read again after
                   // every change: for comparing it with the statements
};

class SnapshotPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // How a read is answered: from `snapshot`, or else by the statements for
  // `reason`.
  struct Choice {
    std::shared_ptr<const LibrarySnapshot> snapshot;
    StatementsReason reason = StatementsReason::Off;
    bool reused = false;  // the snapshot was read for an earlier read
    Clock::time_point started;
  };

  void set_path(ReadPath path) { path_ = path; }
  ReadPath path() const { return path_; }

  // Counts a commit of the library's own connection (PRAGMA data_version
  // tells only other connections' commits).
  void note_own_commit() { ++own_commits_; }

  // Frees the snapshot and has the next read answered by the statements;
  // whether a snapshot was held.
  bool release();

  // For a read that runs inside a read transaction of its own on `db`: the
  // snapshot of the state that transaction sees (read now when that pays),
  // or why the statements answer instead. Whenever the state differs from
  // the last read's, the connection is first made to read its schema and
  // SQLite's statistics again, inside this transaction: another program's
  // CREATE INDEX, ANALYZE or edit of sqlite_stat1 then shows in what this
  // transaction plans, the statements' plans and the snapshot's checks
  // alike, as in a connection opened afresh.
  Choice choose(sqlite3* db);

  // The choice for a read that cannot have a read transaction of its own.
  Choice statements(StatementsReason reason) const;

  // Every read ends in exactly one of these two.
  void answered_from_snapshot(const Choice& choice);
  void answered_by_statements(const Choice& choice);

  const SnapshotCounters& counters() const { return counters_; }

  // Reads the time from `now` instead of the steady clock: tests give the
  // rule above costs of their choosing.
  void set_clock_for_testing(Clock::time_point (*now)()) { now_ = now; }

  // Learnt in the current snapshot's state, forgotten with it: the category
  // names, once asked for; for each word count whose search statement
  // SQLite has taken, whether it scans and sorts.
  std::shared_ptr<const std::vector<std::string>>& category_names() { return category_names_; }
  std::optional<bool> search_plan(std::size_t words) const;
  void note_search_plan(std::size_t words, bool scans_and_sorts);

 private:
  struct State {
    std::int64_t data_version = 0;
    std::uint64_t own_commits = 0;
    bool operator==(const State&) const = default;
  };

  void enter_state(sqlite3* db, const State& state);
  bool pays_to_load() const;
  Choice load(sqlite3* db, std::shared_ptr<const LibrarySnapshot> previous);
  void forget_snapshot();

  ReadPath path_ = ReadPath::Snapshot;
  std::uint64_t own_commits_ = 0;
  bool statements_next_ = false;
  std::optional<State> state_;  // what the last read saw

  std::shared_ptr<const LibrarySnapshot> snapshot_;  // of state_, or null
  std::shared_ptr<const std::vector<std::string>> category_names_;
  std::vector<std::pair<std::size_t, bool>> search_plans_;

  // Whether reading a snapshot pays: the statements' time spent in this
  // state against what the last reading took (see pays_to_load).
  Clock::duration rent_{};
  std::optional<Clock::duration> load_cost_;
  std::optional<StatementsReason> refused_;  // why a load failed in state_

  SnapshotCounters counters_;
  Clock::time_point (*now_)() = &Clock::now;
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_POLICY_H_
