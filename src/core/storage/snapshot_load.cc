// Reading a snapshot: the list order, the bindings and the rows, all from
// one read transaction, each row converted once and put in its place.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/storage/binding_index.h"
#include "core/storage/library.h"
#include "core/storage/row_readers.h"
#include "core/storage/snapshot.h"
#include "core/storage/statement.h"
#include "core/text.h"
#include "core/uuid.h"

namespace lumaket::storage {
namespace {

// The list statement's order without carrying whole rows through the
// sorter: the keys are the statement's own, and SQLite's sort keeps rows
// whose keys tie in the order of its full scan, rowid order, whatever else
// the rows carry.
constexpr std::string_view ORDER_SQL = "SELECT rowid FROM snippets";

// A full scan of a rowid table visits the rows in rowid order.
const std::string ROWS_SQL = "SELECT " + std::string(SNIPPET_COLUMN_LIST) + ", rowid FROM snippets";

constexpr int ROWID_COLUMN = 9;

constexpr std::uint32_t NO_VALUE = BindingIndex::NONE;

// True on a row, false at the end. A failing step fails the snapshot: the
// statements would have logged it and kept a part, which only they can
// reproduce.
Result<bool> next_row(sqlite3* db, sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db));
}

std::string_view column_view(sqlite3_stmt* stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
  return text != nullptr ? std::string_view(text, size) : std::string_view();
}

// The stretch [begin, begin + size) of a text held elsewhere.
struct Span {
  std::size_t begin = 0;
  std::size_t size = 0;
  std::string_view in(std::string_view text) const { return text.substr(begin, size); }
};

// The size of the database as this transaction sees it (WAL included), or 0
// when it cannot be read.
std::size_t database_bytes(sqlite3* db) {
  auto stmt = prepare(db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
  if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return 0;
  return static_cast<std::size_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(stmt->get(), 0)));
}

}  // namespace

class SnapshotBuilder {
 public:
  explicit SnapshotBuilder(std::shared_ptr<const LibrarySnapshot> previous);

  Result<void> read_order(sqlite3* db);
  Result<void> read_bindings(sqlite3* db);
  Result<void> read_rows(sqlite3* db);
  std::shared_ptr<const LibrarySnapshot> finish(std::int64_t data_version);

 private:
  // A binding value that `b.snippet_id = s.id AND b.value LIKE ...` may
  // compare: its snippet_id is text (kept as stored, for the comparison) that
  // reads as an id, since only such text can equal a readable snippet's id.
  struct SearchedValue {
    Span raw_id;
    Span text;         // cut at NUL and folded
    bool odd = false;  // a blob or text that is not UTF-8: SQLite must judge
    std::uint32_t next = NO_VALUE;
  };

  void index_bindings();
  bool has_odd_value(const BindingIndex::Slot& bindings, std::string_view raw_id) const;
  void add_search_text(std::uint32_t entry, const Snippet& snippet, std::string_view replacement,
                       std::string_view raw_id, const BindingIndex::Slot* bindings);

  std::shared_ptr<LibrarySnapshot> snapshot_ = std::make_shared<LibrarySnapshot>();
  // (rowid, list position), sorted by rowid: the scan meets them in turn.
  std::vector<std::pair<std::int64_t, std::uint32_t>> places_;
  // The enabled readable bindings, in all_bindings order.
  std::vector<std::pair<Uuid, std::string>> enabled_;
  std::vector<Uuid> value_owners_;
  std::vector<SearchedValue> values_;
  std::string binding_text_;  // the raw ids and folded texts of `values_`
  std::optional<BindingIndex> index_;
};

SnapshotBuilder::SnapshotBuilder(std::shared_ptr<const LibrarySnapshot> previous) {
  // A snapshot nobody else holds is no longer shared, and it was made
  // mutable: its buffers keep their capacity for the new one.
  if (previous == nullptr || previous.use_count() != 1) return;
  LibrarySnapshot& old = *std::const_pointer_cast<LibrarySnapshot>(previous);
  old.entries_.clear();
  old.text_.clear();
  old.text_rows_.clear();
  snapshot_->entries_ = std::move(old.entries_);
  snapshot_->text_ = std::move(old.text_);
  snapshot_->text_rows_ = std::move(old.text_rows_);
}

Result<void> SnapshotBuilder::read_order(sqlite3* db) {
  auto stmt = prepare(db, std::string(ORDER_SQL) + std::string(LIST_ORDER));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (std::uint32_t position = 0;; ++position) {
    auto row = next_row(db, stmt->get());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    places_.emplace_back(sqlite3_column_int64(stmt->get(), 0), position);
  }
  std::ranges::sort(places_);
  return {};
}

Result<void> SnapshotBuilder::read_bindings(sqlite3* db) {
  auto stmt = prepare(db, ALL_BINDINGS_SQL);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  sqlite3_stmt* s = stmt->get();
  for (;;) {
    auto row = next_row(db, s);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // Types first: reading a column as text converts it.
    const int id_type = sqlite3_column_type(s, 1);
    const int value_type = sqlite3_column_type(s, 3);
    auto binding = convert_binding(s);
    if (!binding) {
      snapshot_->binding_warnings_.push_back("skipping unreadable binding row: " +
                                             binding.error().chain());
    } else if (binding->enabled) {
      enabled_.emplace_back(binding->snippet_id, std::move(binding->value));
    }
    // Text compares equal only to text; NULL never matches LIKE.
    if (id_type != SQLITE_TEXT || value_type == SQLITE_NULL) continue;
    const std::string_view raw_id = column_view(s, 1);
    const std::optional<Uuid> owner = parse_uuid(raw_id);
    if (!owner) continue;
    SearchedValue searched;
    searched.raw_id = {binding_text_.size(), raw_id.size()};
    binding_text_.append(raw_id);
    std::string_view value = value_type == SQLITE_BLOB ? std::string_view() : column_view(s, 3);
    value = value.substr(0, value.find('\0'));
    searched.odd = value_type == SQLITE_BLOB || !is_valid_utf8(value);
    searched.text.begin = binding_text_.size();
    if (!searched.odd) append_folded(binding_text_, value);
    searched.text.size = binding_text_.size() - searched.text.begin;
    values_.push_back(searched);
    value_owners_.push_back(*owner);
  }
  index_bindings();
  return {};
}

void SnapshotBuilder::index_bindings() {
  BindingIndex& index = index_.emplace(values_.size() + enabled_.size());
  for (std::uint32_t i = 0; i < enabled_.size(); ++i) {
    BindingIndex::Slot& slot = index.claim(enabled_[i].first);
    if (slot.first_enabled == NO_VALUE) slot.first_enabled = i;
  }
  for (std::uint32_t i = 0; i < values_.size(); ++i) {
    BindingIndex::Slot& slot = index.claim(value_owners_[i]);
    if (slot.last_value == NO_VALUE) {
      slot.first_value = i;
    } else {
      values_[slot.last_value].next = i;
    }
    slot.last_value = i;
  }
}

Result<void> SnapshotBuilder::read_rows(sqlite3* db) {
  auto stmt = prepare(db, ROWS_SQL);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  sqlite3_stmt* s = stmt->get();
  LibrarySnapshot& snapshot = *snapshot_;
  snapshot.entries_.resize(places_.size());
  snapshot.text_rows_.reserve(places_.size());
  // The folded text is at most as long as what the file holds; the part of
  // the reservation never written is never touched, so costs no memory.
  snapshot.text_.reserve(database_bytes(db) + binding_text_.size());
  std::size_t scanned = 0;
  for (;; ++scanned) {
    auto row = next_row(db, s);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // The same rows as the order, in the same transaction.
    const std::int64_t rowid = sqlite3_column_int64(s, ROWID_COLUMN);
    if (scanned >= places_.size() || places_[scanned].first != rowid) {
      return fail("the snippet rows changed while being read");
    }
    const std::uint32_t position = places_[scanned].second;
    SnapshotEntry& entry = snapshot.entries_[position];
    entry.rowid = rowid;
    auto snippet = convert_snippet(s, LISTED_REPLACEMENT_CHARS);
    if (!snippet) {
      entry.warning = "skipping unreadable snippet row: " + snippet.error().chain();
      entry.matched_in_sql = true;
      continue;
    }
    entry.readable = true;
    const std::string_view raw_id = column_view(s, 0);
    const BindingIndex::Slot* bindings = index_->find(snippet->id);
    entry.matched_in_sql = bindings != nullptr && has_odd_value(*bindings, raw_id);
    // The whole replacement, checked by the conversion, is still in place.
    if (!entry.matched_in_sql) {
      add_search_text(position, *snippet, column_view(s, 3), raw_id, bindings);
    }
    if (bindings != nullptr && bindings->first_enabled != NO_VALUE) {
      entry.binding = enabled_[bindings->first_enabled].second;
    }
    entry.snippet = std::move(*snippet);
  }
  if (scanned != places_.size()) return fail("the snippet rows changed while being read");
  return {};
}

bool SnapshotBuilder::has_odd_value(const BindingIndex::Slot& bindings,
                                    std::string_view raw_id) const {
  for (std::uint32_t i = bindings.first_value; i != NO_VALUE; i = values_[i].next) {
    if (values_[i].odd && values_[i].raw_id.in(binding_text_) == raw_id) return true;
  }
  return false;
}

void SnapshotBuilder::add_search_text(std::uint32_t entry, const Snippet& snippet,
                                      std::string_view replacement, std::string_view raw_id,
                                      const BindingIndex::Slot* bindings) {
  std::string& text = snapshot_->text_;
  for (const std::string_view field : {std::string_view(snippet.title),
                                       std::string_view(snippet.category), replacement}) {
    append_folded(text, field);
    text += '\0';
  }
  for (std::uint32_t i = bindings != nullptr ? bindings->first_value : NO_VALUE; i != NO_VALUE;
       i = values_[i].next) {
    // Other spellings of the same id are other ids to SQLite's comparison.
    if (values_[i].raw_id.in(binding_text_) != raw_id) continue;
    text.append(values_[i].text.in(binding_text_));
    text += '\0';
  }
  snapshot_->text_rows_.push_back({entry, text.size()});
}

std::shared_ptr<const LibrarySnapshot> SnapshotBuilder::finish(std::int64_t data_version) {
  LibrarySnapshot& snapshot = *snapshot_;
  snapshot.data_version_ = data_version;
  for (std::uint32_t i = 0; i < snapshot.entries_.size(); ++i) {
    if (snapshot.entries_[i].matched_in_sql) snapshot.sql_entries_.push_back(i);
  }
  return snapshot_;
}

Result<std::shared_ptr<const LibrarySnapshot>> LibrarySnapshot::load(
    sqlite3* db, std::int64_t data_version, std::shared_ptr<const LibrarySnapshot> previous) {
  SnapshotBuilder builder(std::move(previous));
  for (auto step : {&SnapshotBuilder::read_order, &SnapshotBuilder::read_bindings,
                    &SnapshotBuilder::read_rows}) {
    auto done = (builder.*step)(db);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return builder.finish(data_version);
}

}  // namespace lumaket::storage
