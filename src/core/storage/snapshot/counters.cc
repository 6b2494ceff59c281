/*
 * Turns the counts of how reads were answered into a total and a one-line report, and holds the
 * counts shared by the whole process. The statement counts are indexed by the numeric value of
 * StatementsReason, so the enum, STATEMENTS_REASONS and the names here must change together.
 */
#include "core/storage/snapshot/counters.h"

#include <numeric>

namespace lumaket::storage {

std::string_view reason_name(StatementsReason reason) {
  switch (reason) {
    case StatementsReason::Off: return "off";
    case StatementsReason::InTransaction: return "in-transaction";
    case StatementsReason::Released: return "released";
    case StatementsReason::NoReadTransaction: return "no-read-transaction";
    case StatementsReason::Settling: return "settling";
    case StatementsReason::LoadFailed: return "load-failed";
    case StatementsReason::OrderNotRebuilt: return "order-not-rebuilt";
    case StatementsReason::RowIdHidden: return "row-id-hidden";
    case StatementsReason::WordsUnfit: return "words-unfit";
    case StatementsReason::ManyDecidedBySql: return "many-decided-by-sql";
    case StatementsReason::SqlQuestionFailed: return "sql-question-failed";
    case StatementsReason::RefusalUnsure: return "refusal-unsure";
  }
  // Reached only by a value that is no enumerator, such as a cast from an index past the last
  // reason.
  return "?";
}

std::uint64_t SnapshotCounters::statement_answers() const {
  // The type of the initial value is the type of the sum; a plain 0 would add up in int.
  return std::accumulate(statements.begin(), statements.end(), std::uint64_t{0});
}

std::string SnapshotCounters::summary() const {
  std::string text = "loads " + std::to_string(loads) + ", answers " + std::to_string(answers) +
                     " (reuses " + std::to_string(reuses) + "), statements " +
                     std::to_string(statement_answers());
  std::string reasons;
  for (std::size_t i = 0; i < STATEMENTS_REASONS; ++i) {
    // Reasons that never occurred are left out: counts of 1 for Off and 2 for Settling give
    // "statements 3 (off 1, settling 2)".
    if (statements[i] == 0) continue;
    if (!reasons.empty()) reasons += ", ";
    reasons += std::string(reason_name(static_cast<StatementsReason>(i))) + " " +
               std::to_string(statements[i]);
  }
  if (!reasons.empty()) text += " (" + reasons + ")";
  return text;
}

SnapshotCounters& process_snapshot_counters() {
  static SnapshotCounters counters;
  return counters;
}

}  // namespace lumaket::storage
