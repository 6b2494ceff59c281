// The reads of search_snippets and list_categories, answered from the
// library's snapshot while it is current.
#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/storage/library.h"
#include "core/storage/row_readers.h"
#include "core/storage/search_statement.h"
#include "core/storage/snapshot.h"
#include "core/storage/statement.h"
#include "core/text.h"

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

// One state for the version check, the snapshot's reading and the
// questions asked of SQLite about the same request.
Result<ReadTransaction> begin_read(sqlite3* db) {
  auto begun = execute(db, "BEGIN");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return ReadTransaction(db);
}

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

// The search statement as prescribed, prepared and bound but not run: a
// query whose statement SQLite refuses (too many words for its limits) fails
// with SQLite's own error.
Result<void> check_statement(sqlite3* db, std::span<const std::string> patterns) {
  auto stmt = prepare(db, search_statement(patterns.size()));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return bind_texts(db, stmt->get(), patterns);
}

// The rowids of the rows of `sql_entries` that the search conditions
// accept, asked of SQLite, sorted (not hashed: rowids are the library's to
// choose, and could be chosen to share a hash bucket). The conditions are
// nested as a balanced tree, so that this statement, with its own term in
// front, is never deeper than the prescribed one, which SQLite has taken.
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

// Every entry of the snapshot in list order, as the list statement reads it.
SnippetMatches whole_list(std::shared_ptr<const LibrarySnapshot> snapshot, bool with_bindings) {
  const std::vector<std::uint32_t>& order = snapshot->order();
  return readable_matches(std::move(snapshot), order, with_bindings);
}

// What the statements read, as matches.
SnippetMatches statement_matches(std::vector<Snippet> found, std::span<const Binding> bindings,
                                 bool with_bindings) {
  return whole_list(LibrarySnapshot::of_statement_results(std::move(found), bindings),
                    with_bindings);
}

// When the statements answer a search instead of the snapshot: see
// search_snapshot.
constexpr std::size_t SQL_DECIDED_MINIMUM = 4096;
constexpr std::size_t SQL_DECIDED_SHARE = 8;

// A search's query and its words: at most one word past SQLite's limit
// (`past_ceiling`), and otherwise their LIKE patterns.
struct SearchWords {
  std::string_view query;
  std::span<const std::string_view> words;
  std::vector<std::string> patterns;
  bool past_ceiling = false;
};

// The search answered from `snapshot`, inside the request's read
// transaction; none when the statements must answer it instead.
// `checked_word_counts` holds the word counts whose statement SQLite has
// taken in the snapshot's state.
std::optional<Result<SnippetMatches>> search_snapshot(
    sqlite3* db, std::shared_ptr<const LibrarySnapshot> snapshot, const SearchWords& search,
    std::vector<std::size_t>& checked_word_counts) {
  if (search.past_ceiling) {
    auto refused = search_statement_refusal(db, count_words(search.query));
    if (!refused) return std::nullopt;
    log_binding_warnings(*snapshot);
    return std::unexpected(std::move(*refused));
  }
  if (search.words.empty()) {
    log_binding_warnings(*snapshot);
    return whole_list(std::move(snapshot), true);
  }
  // SQLite reads the rowids it is asked about as a list of literals, which
  // costs several times what its scan of a row costs: for thousands of them
  // and more than one row in SQL_DECIDED_SHARE, the statements' own scan is
  // the cheaper answer.
  const std::size_t sql_decided = snapshot->sql_entries().size();
  if (sql_decided > SQL_DECIDED_MINIMUM &&
      sql_decided * SQL_DECIDED_SHARE > snapshot->entries().size()) {
    return std::nullopt;
  }
  // Whether SQLite takes the statement depends only on the number of words
  // and the schema, which stays as it is while the snapshot is current.
  const std::size_t count = search.words.size();
  if (std::ranges::find(checked_word_counts, count) == checked_word_counts.end()) {
    auto checked = check_statement(db, search.patterns);
    if (!checked) {
      log_binding_warnings(*snapshot);
      return std::unexpected(std::move(checked.error()));
    }
    checked_word_counts.push_back(count);
  }
  // Where the snapshot's own question fails, the statements are asked: they
  // give their answer, or their own error.
  auto sql_matches = match_in_sql(db, *snapshot, search.patterns);
  if (!sql_matches) return std::nullopt;
  log_binding_warnings(*snapshot);
  const auto chosen = snapshot->matching(search.words, *sql_matches);
  return readable_matches(std::move(snapshot), chosen, true);
}

}  // namespace

SnippetMatches::SnippetMatches(std::shared_ptr<const LibrarySnapshot> snapshot,
                               std::vector<std::uint32_t> rows, bool with_bindings)
    : snapshot_(std::move(snapshot)), rows_(std::move(rows)), with_bindings_(with_bindings) {}

const Snippet& SnippetMatches::snippet(std::size_t i) const {
  return snapshot_->entries()[rows_[i]].snippet;
}

const std::optional<std::string>& SnippetMatches::binding(std::size_t i) const {
  static const std::optional<std::string> none;
  return with_bindings_ ? snapshot_->binding(rows_[i]) : none;
}

void SnippetLibrary::set_snapshot_reads(bool enabled) {
  std::lock_guard lock(mutex_);
  snapshot_reads_ = enabled;
}

bool SnippetLibrary::snapshot_reads() {
  std::lock_guard lock(mutex_);
  return snapshot_reads_;
}

bool SnippetLibrary::release_snapshot() {
  std::lock_guard lock(mutex_);
  const bool held = snapshot_ != nullptr;
  drop_snapshot();
  statements_next_ = true;
  return held;
}

bool SnippetLibrary::snapshot_usable(sqlite3* db) const {
  // Inside a transaction this connection may have written what no snapshot
  // holds.
  return snapshot_reads_ && sqlite3_get_autocommit(db) != 0;
}

Result<SnippetMatches> SnippetLibrary::matches_by_statements(std::string_view query) {
  auto bindings = all_bindings();
  if (!bindings) return std::unexpected(std::move(bindings.error()));
  auto found = find_snippets_by_statements(query);
  if (!found) return std::unexpected(std::move(found.error()));
  return statement_matches(std::move(*found), *bindings, true);
}

Result<SnippetMatches> SnippetLibrary::find_snippets(std::string_view query) {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  if (!snapshot_usable(*db)) return matches_by_statements(query);
  const std::size_t ceiling = search_word_ceiling(*db);
  const std::vector<std::string_view> words = split_words(query, ceiling + 1);
  SearchWords search{query, words, {}, words.size() > ceiling};
  if (!search.past_ceiling) search.patterns = like_patterns(words);
  if (!words_fit_snapshot(*db, search.patterns)) return matches_by_statements(query);
  auto read = begin_read(*db);
  if (!read) return matches_by_statements(query);
  std::optional<Result<SnippetMatches>> answer;
  if (auto snapshot = snapshot_for_request(*db)) {
    answer = search_snapshot(*db, std::move(snapshot), search, checked_word_counts_);
  }
  if (answer) return std::move(*answer);
  read->reset();
  return matches_by_statements(query);
}

Result<CategoryListing> SnippetLibrary::listing(bool with_names) {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  // Both reads in one transaction, whichever way they are answered, unless
  // one is open already: a commit between them shows in neither.
  std::optional<ReadTransaction> read;
  if (sqlite3_get_autocommit(*db) != 0) {
    if (auto begun = begin_read(*db)) read = std::move(*begun);
  }
  std::vector<std::string> names;
  if (read && snapshot_reads_) {
    if (auto snapshot = snapshot_for_request(*db)) {
      // The names are read once per snapshot, in its state: searches never
      // need them, so the snapshot's reading leaves them out.
      if (with_names && !snapshot_category_names_) {
        auto read_names = read_category_names(*db);
        if (!read_names) {
          whole_list(snapshot, false);  // logs what the list statement logs first
          return std::unexpected(std::move(read_names.error()));
        }
        snapshot_category_names_ = std::move(*read_names);
      }
      if (with_names) names = *snapshot_category_names_;
      return CategoryListing{whole_list(std::move(snapshot), false), std::move(names)};
    }
  }
  auto found = list_snippets_by_statements();
  if (!found) return std::unexpected(std::move(found.error()));
  SnippetMatches listed = statement_matches(std::move(*found), {}, false);
  if (with_names) {
    auto read_names = category_names_by_statements();
    if (!read_names) return std::unexpected(std::move(read_names.error()));
    names = std::move(*read_names);
  }
  return CategoryListing{std::move(listed), std::move(names)};
}

Result<SnippetMatches> SnippetLibrary::list_snippets() {
  auto listed = listing(false);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::move(listed->snippets);
}

Result<CategoryListing> SnippetLibrary::category_listing() { return listing(true); }

}  // namespace lumaket::storage
