// The reads of search_snippets and list_categories, answered from the
// library's snapshot while it is current.
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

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

Result<std::int64_t> read_data_version(sqlite3* db) {
  auto stmt = prepare(db, "PRAGMA data_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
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

// The rows of `sql_entries` that the search conditions accept, asked of SQLite.
Result<std::unordered_set<std::int64_t>> match_in_sql(sqlite3* db,
                                                      const LibrarySnapshot& snapshot,
                                                      std::span<const std::string> patterns) {
  std::unordered_set<std::int64_t> matched;
  if (snapshot.sql_entries().empty()) return matched;
  std::string sql = "SELECT s.rowid FROM snippets s WHERE s.rowid IN (";
  for (const std::uint32_t i : snapshot.sql_entries()) {
    if (sql.back() != '(') sql += ',';
    sql += std::to_string(snapshot.entries()[i].rowid);
  }
  sql += ") AND " + search_conditions(patterns.size());
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = bind_texts(db, stmt->get(), patterns);
  if (!bound) return std::unexpected(std::move(bound.error()));
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return matched;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db));
    matched.insert(sqlite3_column_int64(stmt->get(), 0));
  }
}

// The chosen entries as matches; the unreadable ones among them log the
// warning reading them logs, in their place in the order.
SnippetMatches readable_of(std::shared_ptr<const LibrarySnapshot> snapshot,
                           std::span<const std::uint32_t> chosen) {
  std::vector<std::uint32_t> rows;
  rows.reserve(chosen.size());
  for (const std::uint32_t i : chosen) {
    const SnapshotEntry& entry = snapshot->entries()[i];
    if (entry.readable) {
      rows.push_back(i);
    } else {
      log(LogLevel::Warn, LOG_TARGET_STORAGE, entry.warning);
    }
  }
  return SnippetMatches(std::move(snapshot), std::move(rows));
}

SnippetMatches everything_of(std::shared_ptr<const LibrarySnapshot> snapshot) {
  std::vector<std::uint32_t> all(snapshot->entries().size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return readable_of(std::move(snapshot), all);
}

SnippetMatches all_of(std::vector<Snippet> found, std::span<const Binding> bindings) {
  return everything_of(LibrarySnapshot::from_results(std::move(found), bindings));
}

}  // namespace

SnippetMatches::SnippetMatches(std::shared_ptr<const LibrarySnapshot> snapshot,
                               std::vector<std::uint32_t> rows)
    : snapshot_(std::move(snapshot)), rows_(std::move(rows)) {}

const Snippet& SnippetMatches::snippet(std::size_t i) const {
  return snapshot_->entries()[rows_[i]].snippet;
}

const std::optional<std::string>& SnippetMatches::binding(std::size_t i) const {
  return snapshot_->entries()[rows_[i]].binding;
}

void SnippetLibrary::set_snapshot_reads(bool enabled) {
  std::lock_guard lock(mutex_);
  snapshot_reads_ = enabled;
}

Result<std::shared_ptr<const LibrarySnapshot>> SnippetLibrary::current_snapshot(sqlite3* db) {
  auto version = read_data_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (snapshot_ && snapshot_->data_version() == *version && snapshot_commits_ == own_commits_) {
    return snapshot_;
  }
  // The old snapshot is emptied before the new one is read, and its memory
  // reused, so that two are never held at once.
  snapshot_category_names_.reset();
  const std::uint64_t commits = own_commits_;
  auto loaded = LibrarySnapshot::load(db, *version, std::move(snapshot_));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  snapshot_ = std::move(*loaded);
  snapshot_commits_ = commits;
  return snapshot_;
}

bool SnippetLibrary::snapshot_usable(sqlite3* db) const {
  // Inside a transaction this connection may have written what no snapshot
  // holds.
  return snapshot_reads_ && sqlite3_get_autocommit(db) != 0;
}

std::shared_ptr<const LibrarySnapshot> SnippetLibrary::snapshot_in_own_read(sqlite3* db) {
  if (!snapshot_usable(db)) return nullptr;
  auto read = begin_read(db);
  if (!read) return nullptr;
  auto snapshot = current_snapshot(db);
  return snapshot ? std::move(*snapshot) : nullptr;
}

Result<SnippetMatches> SnippetLibrary::search_by_statements(std::string_view query) {
  auto bindings = all_bindings();
  if (!bindings) return std::unexpected(std::move(bindings.error()));
  auto found = find_snippets(query);
  if (!found) return std::unexpected(std::move(found.error()));
  return all_of(std::move(*found), *bindings);
}

Result<SnippetMatches> SnippetLibrary::search(std::string_view query) {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  if (!snapshot_usable(*db)) return search_by_statements(query);
  const std::vector<std::string_view> words = split_words(query);
  const std::vector<std::string> patterns = like_patterns(words);
  if (!words_fit_snapshot(*db, patterns)) return search_by_statements(query);
  auto read = begin_read(*db);
  if (!read) return search_by_statements(query);
  auto snapshot = current_snapshot(*db);
  if (!snapshot) {
    read->reset();
    return search_by_statements(query);
  }
  for (const std::string& warning : (*snapshot)->binding_warnings()) {
    log(LogLevel::Warn, LOG_TARGET_STORAGE, warning);
  }
  if (words.empty()) return everything_of(std::move(*snapshot));
  auto checked = check_statement(*db, patterns);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto sql_matches = match_in_sql(*db, **snapshot, patterns);
  if (!sql_matches) return std::unexpected(std::move(sql_matches.error()));
  const auto chosen = (*snapshot)->matching(words, *sql_matches);
  return readable_of(std::move(*snapshot), chosen);
}

Result<SnippetMatches> SnippetLibrary::listing() {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto snapshot = snapshot_in_own_read(*db)) return everything_of(std::move(snapshot));
  auto found = list_snippets();
  if (!found) return std::unexpected(std::move(found.error()));
  return all_of(std::move(*found), {});
}

Result<std::vector<std::string>> SnippetLibrary::listing_category_names() {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  if (!snapshot_usable(*db)) return category_names();
  auto read = begin_read(*db);
  if (!read) return category_names();
  // The names are read once per snapshot, in its state: searches never need
  // them, so the snapshot's reading leaves them out.
  auto snapshot = current_snapshot(*db);
  if (snapshot && snapshot_category_names_) return *snapshot_category_names_;
  auto names = read_category_names(*db);
  if (snapshot && names) snapshot_category_names_ = *names;
  return names;
}

}  // namespace lumaket::storage
