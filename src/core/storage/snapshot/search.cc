// A search answered from the snapshot as the search statement answers it.
// Which rows match is the snapshot's to decide by its folded text, except
// for the rows it cannot read or fold, which SQLite decides with the
// statement's own conditions; in which order they come is the list order
// the snapshot keeps, which is the search statement's order only while
// SQLite plans it as a scan and a sort (checked once per word count and
// snapshot); whether SQLite takes the statement at all is asked of SQLite.
#include "core/storage/snapshot/search.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/storage/search_statement.h"
#include "core/storage/snapshot/table.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

// Whether the snapshot can decide these words as SQLite's LIKE does. A
// pattern longer than the connection's limit makes the statement fail
// depending on which rows reach that pattern, which only running it tells.
bool words_fit_snapshot(sqlite3* db, std::span<const std::string> patterns) {
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  for (const std::string& pattern : patterns) {
    if (pattern.size() > static_cast<std::size_t>(limit) || !is_valid_utf8(pattern)) return false;
  }
  return true;
}

// Whether the search statement of `patterns.size()` words orders its rows as
// the snapshot does: SQLite's error when it refuses the statement (too many
// words for its limits), found by preparing and binding it. A plan that
// cannot be read (its EXPLAIN is longer than the statement, and may pass a
// limit the statement does not) is no scan and sort.
Result<bool> search_statement_scans_and_sorts(sqlite3* db, std::span<const std::string> patterns) {
  const std::string sql = search_statement(patterns.size());
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = bind_texts(db, stmt->get(), patterns);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return scans_and_sorts(db, sql, "s").value_or(false);
}

// The rowids of the rows of `sql_entries` that the search conditions
// accept, asked of SQLite, sorted (not hashed: rowids are the library's to
// choose, and could be chosen to share a hash bucket). The conditions are
// nested as a balanced tree, so that this statement, with its own term in
// front, is never deeper than the search statement, which SQLite has taken.
Result<std::vector<std::int64_t>> match_in_sql(sqlite3* db, const LibrarySnapshot& snapshot,
                                               std::span<const std::string> patterns) {
  std::vector<std::int64_t> matched;
  if (snapshot.sql_entries().empty()) return matched;
  const std::string rowid = "s." + std::string(snapshot.rowid_name());
  std::string sql = "SELECT " + rowid + " FROM snippets s WHERE " + rowid + " IN (";
  for (const std::uint32_t i : snapshot.sql_entries()) {
    if (sql.back() != '(') sql += ',';
    sql += std::to_string(snapshot.entries()[i].rowid);
  }
  sql += ") AND " + balanced_search_conditions(patterns.size());
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = bind_texts(db, stmt->get(), patterns);
  if (!bound) return std::unexpected(std::move(bound.error()));
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) {
      std::ranges::sort(matched);
      return matched;
    }
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
    matched.push_back(sqlite3_column_int64(stmt->get(), 0));
  }
}

void log_binding_warnings(const LibrarySnapshot& snapshot) {
  for (const std::string& warning : snapshot.binding_warnings()) {
    log(LogLevel::Warn, LOG_TARGET_STORAGE, warning);
  }
}

// The chosen entries (in list order) as matches; the unreadable ones among
// them log the warning reading them logs, in their place in the order.
SnippetMatches readable_matches(std::shared_ptr<const LibrarySnapshot> snapshot,
                                std::span<const std::uint32_t> chosen, bool with_bindings) {
  std::vector<std::uint32_t> rows;
  rows.reserve(chosen.size());
  for (const std::uint32_t i : chosen) {
    if (snapshot->entries()[i].readable) {
      rows.push_back(i);
    } else {
      log(LogLevel::Warn, LOG_TARGET_STORAGE, snapshot->warning(i));
    }
  }
  return SnippetMatches(std::move(snapshot), std::move(rows), with_bindings);
}

// SQLite reads the rowids it is asked about as a list of literals, which
// costs several times what its scan of a row costs: for thousands of them
// and more than one row in SQL_DECIDED_SHARE, the statements' own scan is
// the cheaper answer.
constexpr std::size_t SQL_DECIDED_MINIMUM = 4096;
constexpr std::size_t SQL_DECIDED_SHARE = 8;

bool many_decided_by_sql(const LibrarySnapshot& snapshot) {
  const std::size_t sql_decided = snapshot.sql_entries().size();
  return sql_decided > SQL_DECIDED_MINIMUM &&
         sql_decided * SQL_DECIDED_SHARE > snapshot.entries().size();
}

// A query past SQLite's word limit: SQLite's refusal, whatever the words.
std::expected<Result<SnippetMatches>, StatementsReason> refused_search(
    sqlite3* db, const LibrarySnapshot& snapshot, std::string_view query) {
  auto refused = search_statement_refusal(db, count_words(query));
  if (!refused) return std::unexpected(StatementsReason::RefusalUnsure);
  log_binding_warnings(snapshot);
  return Result<SnippetMatches>(std::unexpected(std::move(*refused)));
}

}  // namespace

SnippetMatches whole_list(std::shared_ptr<const LibrarySnapshot> snapshot, bool with_bindings) {
  const std::vector<std::uint32_t>& order = snapshot->order();
  return readable_matches(std::move(snapshot), order, with_bindings);
}

SnippetMatches statement_matches(std::vector<Snippet> found, std::span<const Binding> bindings,
                                 bool with_bindings) {
  return whole_list(LibrarySnapshot::of_statement_results(std::move(found), bindings),
                    with_bindings);
}

std::expected<Result<SnippetMatches>, StatementsReason> search_snapshot(
    sqlite3* db, std::shared_ptr<const LibrarySnapshot> snapshot, std::string_view query,
    SnapshotPolicy& policy) {
  const std::size_t ceiling = search_word_ceiling(db);
  const std::vector<std::string_view> words = split_words(query, ceiling + 1);
  if (words.size() > ceiling) return refused_search(db, *snapshot, query);
  if (words.empty()) {
    log_binding_warnings(*snapshot);
    return whole_list(std::move(snapshot), true);
  }
  const std::vector<std::string> patterns = like_patterns(words);
  if (!words_fit_snapshot(db, patterns)) return std::unexpected(StatementsReason::WordsUnfit);
  if (many_decided_by_sql(*snapshot)) return std::unexpected(StatementsReason::ManyDecidedBySql);
  // Whether SQLite takes the statement, and how it plans it, depends only on
  // the number of words and the schema, which stays as it is while the
  // snapshot is current.
  std::optional<bool> scans_and_sorts = policy.search_plan(words.size());
  if (!scans_and_sorts) {
    auto checked = search_statement_scans_and_sorts(db, patterns);
    if (!checked) {
      log_binding_warnings(*snapshot);
      return Result<SnippetMatches>(std::unexpected(std::move(checked.error())));
    }
    policy.note_search_plan(words.size(), *checked);
    scans_and_sorts = *checked;
  }
  if (!*scans_and_sorts) return std::unexpected(StatementsReason::OrderNotRebuilt);
  auto sql_matches = match_in_sql(db, *snapshot, patterns);
  if (!sql_matches) return std::unexpected(StatementsReason::SqlQuestionFailed);
  log_binding_warnings(*snapshot);
  const auto chosen = snapshot->matching(words, *sql_matches);
  return readable_matches(std::move(snapshot), chosen, true);
}

}  // namespace lumaket::storage
