#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_COUNTERS_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_COUNTERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Which way answered the reads the snapshot stands for, and why the
// statements did when they did. Counted, never logged: the log holds
// exactly the statements' records whichever way answered.
namespace lumaket::storage {

// Why the statements answered a read the snapshot could have answered.
enum class StatementsReason : std::uint8_t {
  Off,                // snapshot reads are switched off: the reference
  InTransaction,      // a transaction is open on the connection
  Released,           // the snapshot was freed for an answer that ran out of memory
  NoReadTransaction,  // the read transaction or the library's version could not be read
  Settling,           // the library changed, and a new snapshot would not pay yet
  LoadFailed,         // the snapshot could not be read in this state
  OrderNotRebuilt,    // SQLite would not scan and sort, so its ties could differ
  RowIdHidden,        // columns of the table take every name of the row id
  WordsUnfit,         // a word past SQLite's LIKE pattern limit, or not UTF-8
  ManyDecidedBySql,   // so many rows are SQLite's to decide that its scan is cheaper
  SqlQuestionFailed,  // asking SQLite about those rows failed
  RefusalUnsure,      // a query past the word limit that SQLite might take
};
inline constexpr std::size_t STATEMENTS_REASONS = 12;

// "off", "in-transaction", ...: one word per reason, for reports.
std::string_view reason_name(StatementsReason reason);

struct SnapshotCounters {
  std::uint64_t loads = 0;    // snapshots read
  std::uint64_t answers = 0;  // reads answered from a snapshot
  std::uint64_t reuses = 0;   // of those, by a snapshot an earlier read had read
  std::array<std::uint64_t, STATEMENTS_REASONS> statements{};  // by reason

  std::uint64_t by_statements(StatementsReason reason) const {
    return statements[static_cast<std::size_t>(reason)];
  }
  std::uint64_t statement_answers() const;
  // "loads 3, answers 12 (reuses 9), statements 2 (settling 2)"
  std::string summary() const;
};

// The counters of every library of this process together, for a report at
// its end.
SnapshotCounters& process_snapshot_counters();

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_COUNTERS_H_
