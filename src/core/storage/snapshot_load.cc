// Reading a snapshot: the list order, the bindings and the rows, all from
// one read transaction, each row converted once and put in its place.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/storage/library.h"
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

// A full scan of a rowid table visits the rows in rowid order.
const std::string ROWS_SQL = "SELECT " + std::string(SNIPPET_COLUMN_LIST) + ", rowid FROM snippets";

constexpr int ROWID_COLUMN = 9;

constexpr std::uint32_t NO_VALUE = std::numeric_limits<std::uint32_t>::max();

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

struct UuidHash {
  std::size_t operator()(const Uuid& id) const {
    std::uint64_t halves[2];
    std::memcpy(halves, id.bytes.data(), sizeof halves);
    return std::hash<std::uint64_t>{}(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL));
  }
};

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
  Result<void> read_order(sqlite3* db);
  Result<void> read_bindings(sqlite3* db);
  Result<void> read_rows(sqlite3* db);
  std::shared_ptr<const LibrarySnapshot> finish(std::int64_t data_version);

 private:
  // The searched binding values of the snippets whose stored id is `raw_id`,
  // in all_bindings order, chained through `next_value_`.
  struct ValueChain {
    std::uint32_t first = NO_VALUE;
    std::uint32_t last = NO_VALUE;
    bool odd = false;  // a value that SQLite must judge
  };

  void index_values();
  void add_search_text(std::uint32_t entry, const Snippet& snippet, const ValueChain* values);

  std::shared_ptr<LibrarySnapshot> snapshot_ = std::make_shared<LibrarySnapshot>();
  // (rowid, list position), sorted by rowid: the scan meets them in turn.
  std::vector<std::pair<std::int64_t, std::uint32_t>> places_;
  std::unordered_map<Uuid, std::string, UuidHash> first_binding_;
  // Every text binding value (cut at NUL; folded when valid UTF-8) with the
  // stored snippet_id text that `b.snippet_id = s.id` compares.
  std::string binding_text_;
  std::vector<Span> value_ids_;
  std::vector<Span> values_;
  std::vector<bool> odd_values_;
  std::vector<std::uint32_t> next_value_;
  std::unordered_map<std::string_view, ValueChain> values_by_id_;
};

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
      first_binding_.try_emplace(binding->snippet_id, std::move(binding->value));
    }
    // Text compares equal only to text; NULL never matches LIKE.
    if (id_type != SQLITE_TEXT || value_type == SQLITE_NULL) continue;
    const std::size_t id_begin = binding_text_.size();
    binding_text_.append(column_view(s, 1));
    value_ids_.push_back({id_begin, binding_text_.size() - id_begin});
    std::string_view value = value_type == SQLITE_BLOB ? std::string_view() : column_view(s, 3);
    value = value.substr(0, value.find('\0'));
    const bool odd = value_type == SQLITE_BLOB || !is_valid_utf8(value);
    const std::size_t value_begin = binding_text_.size();
    if (!odd) append_folded(binding_text_, value);
    values_.push_back({value_begin, binding_text_.size() - value_begin});
    odd_values_.push_back(odd);
  }
  index_values();
  return {};
}

void SnapshotBuilder::index_values() {
  next_value_.assign(values_.size(), NO_VALUE);
  values_by_id_.reserve(values_.size());
  for (std::uint32_t i = 0; i < values_.size(); ++i) {
    ValueChain& chain = values_by_id_[value_ids_[i].in(binding_text_)];
    chain.odd = chain.odd || odd_values_[i];
    if (chain.last == NO_VALUE) {
      chain.first = i;
    } else {
      next_value_[chain.last] = i;
    }
    chain.last = i;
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
    auto snippet = convert_snippet(s);
    if (!snippet) {
      entry.warning = "skipping unreadable snippet row: " + snippet.error().chain();
      entry.matched_in_sql = true;
      continue;
    }
    entry.readable = true;
    const auto values = values_by_id_.find(column_view(s, 0));
    const ValueChain* chain = values != values_by_id_.end() ? &values->second : nullptr;
    entry.matched_in_sql = chain != nullptr && chain->odd;
    if (!entry.matched_in_sql) add_search_text(position, *snippet, chain);
    if (const auto b = first_binding_.find(snippet->id); b != first_binding_.end()) {
      entry.binding = b->second;
    }
    std::string& replacement = snippet->replacement;
    replacement.resize(prefix_bytes(replacement, LISTED_REPLACEMENT_CHARS));
    replacement.shrink_to_fit();
    entry.snippet = std::move(*snippet);
  }
  if (scanned != places_.size()) return fail("the snippet rows changed while being read");
  return {};
}

void SnapshotBuilder::add_search_text(std::uint32_t entry, const Snippet& snippet,
                                      const ValueChain* values) {
  std::string& text = snapshot_->text_;
  for (const std::string* field : {&snippet.title, &snippet.category, &snippet.replacement}) {
    append_folded(text, *field);
    text += '\0';
  }
  for (std::uint32_t i = values != nullptr ? values->first : NO_VALUE; i != NO_VALUE;
       i = next_value_[i]) {
    text.append(values_[i].in(binding_text_));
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

Result<std::shared_ptr<const LibrarySnapshot>> LibrarySnapshot::load(sqlite3* db,
                                                                     std::int64_t data_version) {
  SnapshotBuilder builder;
  for (auto step : {&SnapshotBuilder::read_order, &SnapshotBuilder::read_bindings,
                    &SnapshotBuilder::read_rows}) {
    auto done = (builder.*step)(db);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return builder.finish(data_version);
}

}  // namespace lumaket::storage
