// Reading a snapshot: the list order, the rows, the bindings and the
// category names, all from one read transaction.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/storage/row_readers.h"
#include "core/storage/snapshot.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

// The list statement's order without carrying whole rows through the
// sorter: the keys are the statement's own, and SQLite's sort keeps rows
// whose keys tie in the order of its full scan, rowid order, whatever else
// the rows carry.
constexpr std::string_view ORDER_SQL = "SELECT rowid FROM snippets";

const std::string ROWS_SQL = "SELECT " + std::string(SNIPPET_COLUMN_LIST) + ", rowid FROM snippets";

constexpr int ROWID_COLUMN = 9;

// True on a row, false at the end. A failing step fails the snapshot: the
// statements would have logged it and kept a part, which only they can
// reproduce.
Result<bool> next_row(sqlite3* db, sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db));
}

std::string column_bytes(sqlite3_stmt* stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
  return text != nullptr ? std::string(text, size) : std::string();
}

}  // namespace

class SnapshotBuilder {
 public:
  Result<void> read_order(sqlite3* db);
  Result<void> read_rows(sqlite3* db);
  Result<void> read_bindings(sqlite3* db);
  Result<std::shared_ptr<const LibrarySnapshot>> assemble(std::int64_t data_version);

  std::shared_ptr<LibrarySnapshot> snapshot_ = std::make_shared<LibrarySnapshot>();

 private:
  void add_search_text(SnapshotEntry& entry, const std::string& raw_id);
  // At most what the search text takes, so that it is allocated once.
  std::size_t search_text_bytes() const;

  std::vector<std::int64_t> order_;
  std::vector<SnapshotEntry> rows_;   // rowid order
  std::vector<std::string> raw_ids_;  // the stored id text of readable rows
  std::map<Uuid, std::string> first_binding_;
  // Binding values (cut at NUL, valid UTF-8) by the stored snippet_id text
  // that `b.snippet_id = s.id` compares; and the ids with a value SQLite
  // must judge.
  std::unordered_map<std::string, std::vector<std::string>> values_;
  std::unordered_set<std::string> odd_ids_;
};

Result<void> SnapshotBuilder::read_order(sqlite3* db) {
  auto stmt = prepare(db, std::string(ORDER_SQL) + std::string(LIST_ORDER));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (;;) {
    auto row = next_row(db, stmt->get());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    order_.push_back(sqlite3_column_int64(stmt->get(), 0));
  }
}

Result<void> SnapshotBuilder::read_rows(sqlite3* db) {
  auto stmt = prepare(db, ROWS_SQL);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The same rows as the order, in the same transaction.
  rows_.reserve(order_.size());
  raw_ids_.reserve(order_.size());
  for (;;) {
    auto row = next_row(db, stmt->get());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    SnapshotEntry entry;
    entry.rowid = sqlite3_column_int64(stmt->get(), ROWID_COLUMN);
    auto snippet = convert_snippet(stmt->get());
    if (snippet) {
      entry.readable = true;
      entry.snippet = std::move(*snippet);
      raw_ids_.push_back(column_bytes(stmt->get(), 0));
    } else {
      entry.warning = "skipping unreadable snippet row: " + snippet.error().chain();
      raw_ids_.emplace_back();
    }
    rows_.push_back(std::move(entry));
  }
}

Result<void> SnapshotBuilder::read_bindings(sqlite3* db) {
  auto stmt = prepare(db, ALL_BINDINGS_SQL);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  sqlite3_stmt* s = stmt->get();
  values_.reserve(order_.size());
  for (;;) {
    auto row = next_row(db, s);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    // Types first: reading a column as text converts it.
    const int id_type = sqlite3_column_type(s, 1);
    const int value_type = sqlite3_column_type(s, 3);
    auto binding = convert_binding(s);
    if (!binding) {
      snapshot_->binding_warnings_.push_back("skipping unreadable binding row: " +
                                             binding.error().chain());
    } else if (binding->enabled) {
      first_binding_.try_emplace(binding->snippet_id, binding->value);
    }
    // Text compares equal only to text; NULL never matches LIKE.
    if (id_type != SQLITE_TEXT || value_type == SQLITE_NULL) continue;
    std::string id = column_bytes(s, 1);
    std::string value = value_type == SQLITE_BLOB ? std::string() : column_bytes(s, 3);
    value.resize(std::min(value.size(), value.find('\0')));
    if (value_type == SQLITE_BLOB || !is_valid_utf8(value)) {
      odd_ids_.insert(std::move(id));
    } else {
      values_[std::move(id)].push_back(std::move(value));
    }
  }
}

void SnapshotBuilder::add_search_text(SnapshotEntry& entry, const std::string& raw_id) {
  std::string& text = snapshot_->text_;
  entry.text_begin = text.size();
  for (const std::string* field :
       {&entry.snippet.title, &entry.snippet.category, &entry.snippet.replacement}) {
    append_folded(text, *field);
    text += '\0';
  }
  if (const auto it = values_.find(raw_id); it != values_.end()) {
    for (const std::string& value : it->second) {
      append_folded(text, value);
      text += '\0';
    }
  }
  entry.text_end = text.size();
}

std::size_t SnapshotBuilder::search_text_bytes() const {
  std::size_t bytes = 0;
  for (const SnapshotEntry& row : rows_) {
    const Snippet& s = row.snippet;
    bytes += s.title.size() + s.category.size() + s.replacement.size() + 3;
  }
  for (const auto& [id, values] : values_) {
    for (const std::string& value : values) bytes += value.size() + 1;
  }
  return bytes;
}

Result<std::shared_ptr<const LibrarySnapshot>> SnapshotBuilder::assemble(
    std::int64_t data_version) {
  if (order_.size() != rows_.size()) return fail("the snippet rows changed while being read");
  LibrarySnapshot& snapshot = *snapshot_;
  snapshot.data_version_ = data_version;
  snapshot.entries_.reserve(rows_.size());
  snapshot.text_.reserve(search_text_bytes());
  for (const std::int64_t rowid : order_) {
    // The rows were read in rowid order.
    const auto it = std::ranges::lower_bound(rows_, rowid, {}, &SnapshotEntry::rowid);
    if (it == rows_.end() || it->rowid != rowid) {
      return fail("the snippet rows changed while being read");
    }
    const std::string& raw_id = raw_ids_[static_cast<std::size_t>(it - rows_.begin())];
    SnapshotEntry entry = std::move(*it);
    if (entry.readable) {
      if (const auto b = first_binding_.find(entry.snippet.id); b != first_binding_.end()) {
        entry.binding = b->second;
      }
    }
    entry.matched_in_sql = !entry.readable || odd_ids_.contains(raw_id);
    if (entry.matched_in_sql) {
      snapshot.sql_rowids_.push_back(rowid);
      entry.text_begin = entry.text_end = snapshot.text_.size();
    } else {
      add_search_text(entry, raw_id);
    }
    snapshot.entries_.push_back(std::move(entry));
  }
  return std::shared_ptr<const LibrarySnapshot>(snapshot_);
}

Result<std::shared_ptr<const LibrarySnapshot>> LibrarySnapshot::load(sqlite3* db,
                                                                     std::int64_t data_version) {
  SnapshotBuilder builder;
  for (auto step : {&SnapshotBuilder::read_order, &SnapshotBuilder::read_rows,
                    &SnapshotBuilder::read_bindings}) {
    auto done = (builder.*step)(db);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  // A failure here is the answer category_names gives, worded by it; it is
  // asked again when a list is wanted rather than kept.
  auto names = read_category_names(db);
  if (names) builder.snapshot_->category_names_ = std::move(*names);
  return builder.assemble(data_version);
}

}  // namespace lumaket::storage
