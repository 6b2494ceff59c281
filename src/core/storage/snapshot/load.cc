// Reading a snapshot: the bindings, then every row once in rowid order,
// converted and folded in place, then the list order, all from one read
// transaction.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/storage/snapshot/binding_index.h"
#include "core/storage/snapshot/order.h"
#include "core/storage/read_sql.h"
#include "core/storage/row_readers.h"
#include "core/storage/snapshot/snapshot.h"
#include "core/storage/snapshot/table.h"
#include "core/storage/snapshot/sql_compare.h"
#include "core/storage/statement.h"
#include "core/text.h"
#include "core/uuid.h"

namespace lumaket::storage {
namespace {

// The first enabled binding of each snippet id, by index among the enabled
// ones.
using OwnerIndex = ChainIndex<Uuid>;
// The chain of searched values of each snippet id exactly as stored: SQL
// compares `b.snippet_id = s.id` byte for byte, so other spellings of the
// same id never meet, and a row's look-up must not walk past them.
using SpellingIndex = ChainIndex<std::string_view>;
constexpr std::uint32_t NO_VALUE = SpellingIndex::NONE;

// Row text is kept in chunks of at least this size: large enough that
// the matching's per-chunk work vanishes, small enough that growing the
// text never needs a large block at once.
constexpr std::size_t TEXT_CHUNK_BYTES = std::size_t{1} << 20;

// The most text one row may keep with all its fields: its offsets within
// a chunk are 32 bits, and its title and category (at most 2^31 bytes
// each, SQLite's largest value) always fit besides.
constexpr std::size_t ROW_TEXT_LIMIT = std::size_t{1} << 31;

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

// A column value that outlives its row: the sort keys of an unreadable row.
struct KeptValue {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;

  explicit KeptValue(const SqlValue& value)
      : type(value.type), integer(value.integer), real(value.real), bytes(value.bytes) {}
  SqlValue view() const { return SqlValue{type, integer, real, bytes}; }
};

}  // namespace

class SnapshotBuilder {
 public:
  SnapshotBuilder(const SnapshotTable& table, std::shared_ptr<const LibrarySnapshot> previous);

  Result<void> read_bindings(sqlite3* db);
  Result<void> read_rows(sqlite3* db);
  void order_rows();
  std::shared_ptr<const LibrarySnapshot> finish();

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
  void add_row(sqlite3_stmt* s);
  void add_unreadable_row(sqlite3_stmt* s, std::int64_t rowid, const Error& error);
  // Appends a readable entry for `snippet`, whose whole replacement is
  // `replacement`, its texts and then row_values_ in one chunk, and returns
  // it (valid until the next entry is added).
  SnapshotEntry& add_entry(const Snippet& snippet, std::string_view replacement);
  LibrarySnapshot::TextChunk& chunk_with_room(std::size_t bytes);
  ListKeys list_keys(std::uint32_t entry) const;

  std::shared_ptr<LibrarySnapshot> snapshot_ = std::make_shared<LibrarySnapshot>();
  const SnapshotTable& table_;
  // The chunks of the previous snapshot, emptied, for reuse.
  std::vector<LibrarySnapshot::TextChunk> spare_chunks_;
  // The snippet ids of the enabled readable bindings, in all_bindings order.
  std::vector<Uuid> enabled_owners_;
  std::vector<SearchedValue> values_;
  std::string binding_text_;  // the raw ids and folded texts of `values_`
  std::optional<OwnerIndex> owners_;
  std::optional<SpellingIndex> spellings_;
  // The list order's keys of the unreadable rows, by their warning's index.
  std::vector<KeptValue> unreadable_keys_;
  // The searched binding values of the row being added.
  std::vector<std::string_view> row_values_;
};

SnapshotBuilder::SnapshotBuilder(const SnapshotTable& table,
                                 std::shared_ptr<const LibrarySnapshot> previous)
    : table_(table) {
  snapshot_->rowid_name_ = table.rowid_name;
  // A snapshot nobody else holds is no longer shared, and it was made
  // mutable: its buffers keep their capacity for the new one.
  if (previous == nullptr || previous.use_count() != 1) return;
  LibrarySnapshot& old = *std::const_pointer_cast<LibrarySnapshot>(previous);
  old.entries_.clear();
  old.order_.clear();
  snapshot_->entries_ = std::move(old.entries_);
  snapshot_->order_ = std::move(old.order_);
  spare_chunks_ = std::move(old.chunks_);
  for (LibrarySnapshot::TextChunk& chunk : spare_chunks_) chunk.text.clear();
}

Result<void> SnapshotBuilder::read_bindings(sqlite3* db) {
  auto stmt = prepare(db, all_bindings_sql());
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
      enabled_owners_.push_back(binding->snippet_id);
      snapshot_->binding_values_.emplace_back(std::move(binding->value));
    }
    // Text compares equal only to text; NULL never matches LIKE.
    if (id_type != SQLITE_TEXT || value_type == SQLITE_NULL) continue;
    const std::string_view raw_id = column_view(s, 1);
    if (!parse_uuid(raw_id)) continue;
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
  }
  index_bindings();
  return {};
}

// After every binding is read: the keys of `spellings_` point into
// binding_text_, which no longer grows.
void SnapshotBuilder::index_bindings() {
  OwnerIndex& owners = owners_.emplace(enabled_owners_.size());
  for (std::uint32_t i = 0; i < enabled_owners_.size(); ++i) {
    OwnerIndex::Slot& slot = owners.claim(enabled_owners_[i]);
    if (slot.first == NO_VALUE) slot.first = i;
  }
  SpellingIndex& spellings = spellings_.emplace(values_.size());
  for (std::uint32_t i = 0; i < values_.size(); ++i) {
    SpellingIndex::Slot& slot = spellings.claim(values_[i].raw_id.in(binding_text_));
    if (slot.last == NO_VALUE) {
      slot.first = i;
    } else {
      values_[slot.last].next = i;
    }
    slot.last = i;
  }
}

Result<void> SnapshotBuilder::read_rows(sqlite3* db) {
  // Room for every row at once: growing by doubling would copy the entries
  // and, for a while, hold them twice.
  auto count = prepare(db, "SELECT count(*) FROM snippets");
  if (!count) return std::unexpected(std::move(count.error()));
  auto counted = next_row(db, count->get());
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (*counted) {
    snapshot_->entries_.reserve(static_cast<std::size_t>(sqlite3_column_int64(count->get(), 0)));
  }
  auto stmt = prepare(db, table_.rows_sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (;;) {
    auto row = next_row(db, stmt->get());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    add_row(stmt->get());
  }
}

void SnapshotBuilder::add_unreadable_row(sqlite3_stmt* s, std::int64_t rowid, const Error& error) {
  LibrarySnapshot& snapshot = *snapshot_;
  SnapshotEntry& entry = snapshot.entries_.emplace_back();
  entry.rowid = rowid;
  entry.detail = static_cast<std::uint32_t>(snapshot.row_warnings_.size());
  snapshot.row_warnings_.push_back("skipping unreadable snippet row: " + error.chain());
  for (const int column : {SnapshotTable::FAVORITE_COLUMN, SnapshotTable::CATEGORY_COLUMN,
                           SnapshotTable::TITLE_COLUMN}) {
    unreadable_keys_.emplace_back(column_value(s, column));
  }
  entry.decided_by_sql = true;
}

void SnapshotBuilder::add_row(sqlite3_stmt* s) {
  const std::int64_t rowid = sqlite3_column_int64(s, SnapshotTable::ROWID_COLUMN);
  // The replacement is kept from the statement's own text, whole, not as
  // the conversion would copy it.
  auto snippet = convert_snippet(s, 0);
  if (!snippet) return add_unreadable_row(s, rowid, snippet.error());
  // The whole replacement, checked by the conversion, is still in place.
  const std::string_view replacement = column_view(s, 3);
  // The searched values of the snippet's bindings, as the search statement's
  // condition_group (search.cc) lists them after its fields. The
  // differential test (tests/support/snapshot_differential.cc) keeps the
  // two equal.
  const SpellingIndex::Slot* values = spellings_->find(column_view(s, 0));
  std::size_t bytes = snippet->title.size() + snippet->category.size() + replacement.size();
  bool odd_value = false;
  row_values_.clear();
  for (std::uint32_t i = values != nullptr ? values->first : NO_VALUE; i != NO_VALUE;
       i = values_[i].next) {
    odd_value = odd_value || values_[i].odd;
    row_values_.push_back(values_[i].text.in(binding_text_));
    bytes += values_[i].text.size + 1;
  }
  // A row's text is addressed in 32 bits; one too large for that (gigabytes
  // of fields) keeps only what its snippet shows, and SQLite matches it.
  const bool too_large = bytes > ROW_TEXT_LIMIT;
  const bool by_sql = too_large || odd_value || !like_reads_as_stored(snippet->title) ||
                      !like_reads_as_stored(snippet->category) ||
                      !like_reads_as_stored(replacement);
  // A row SQLite matches keeps no binding values to match.
  if (by_sql) row_values_.clear();
  SnapshotEntry& entry = add_entry(*snippet, too_large ? listed_part(replacement) : replacement);
  entry.rowid = rowid;
  // A readable favorite is a 32-bit integer; the list sorts by its value.
  entry.favorite = static_cast<std::int32_t>(sqlite3_column_int64(s, SnapshotTable::FAVORITE_COLUMN));
  entry.decided_by_sql = by_sql;
  if (const OwnerIndex::Slot* owner = owners_->find(snippet->id)) entry.detail = owner->first;
}

LibrarySnapshot::TextChunk& SnapshotBuilder::chunk_with_room(std::size_t bytes) {
  std::vector<LibrarySnapshot::TextChunk>& chunks = snapshot_->chunks_;
  if (!chunks.empty() && chunks.back().text.capacity() - chunks.back().text.size() >= bytes) {
    return chunks.back();
  }
  const std::size_t wanted = std::max(bytes, TEXT_CHUNK_BYTES);
  const auto spare = std::ranges::find_if(spare_chunks_, [&](const LibrarySnapshot::TextChunk& c) {
    return c.text.capacity() >= wanted;
  });
  if (spare != spare_chunks_.end()) {
    chunks.push_back(std::move(*spare));
    spare_chunks_.erase(spare);
  } else {
    chunks.emplace_back().text.reserve(wanted);
  }
  LibrarySnapshot::TextChunk& chunk = chunks.back();
  chunk.first_entry = chunk.end_entry = static_cast<std::uint32_t>(snapshot_->entries_.size());
  return chunk;
}

SnapshotEntry& SnapshotBuilder::add_entry(const Snippet& snippet, std::string_view replacement) {
  std::size_t bytes = snippet.title.size() + snippet.category.size() + replacement.size() + 3;
  for (const std::string_view value : row_values_) bytes += value.size() + 1;
  LibrarySnapshot::TextChunk& chunk = chunk_with_room(bytes);
  std::string& text = chunk.text;
  std::vector<SnapshotEntry>& entries = snapshot_->entries_;
  const auto index = static_cast<std::uint32_t>(entries.size());
  SnapshotEntry& entry = entries.emplace_back();
  entry.readable = true;
  entry.id = snippet.id;
  entry.version = snippet.version;
  entry.updated_at = snippet.updated_at;
  entry.scope = snippet.scope;
  entry.enabled = snippet.enabled;
  entry.text_chunk = static_cast<std::uint32_t>(snapshot_->chunks_.size() - 1);
  entry.text_begin = static_cast<std::uint32_t>(text.size());
  entry.title_size = static_cast<std::uint32_t>(snippet.title.size());
  entry.category_size = static_cast<std::uint32_t>(snippet.category.size());
  entry.listed_size = static_cast<std::uint32_t>(listed_part(replacement).size());
  for (const std::string_view field :
       {std::string_view(snippet.title), std::string_view(snippet.category), replacement}) {
    text.append(field);
    text += '\0';
  }
  for (const std::string_view value : row_values_) {
    text.append(value);
    text += '\0';
  }
  entry.text_end = static_cast<std::uint32_t>(text.size());
  chunk.end_entry = index + 1;
  return entry;
}

ListKeys SnapshotBuilder::list_keys(std::uint32_t entry) const {
  const SnapshotEntry& e = snapshot_->entries_[entry];
  if (!e.readable) {
    const KeptValue* keys = &unreadable_keys_[3 * std::size_t{e.detail}];
    return {keys[0].view(), keys[1].view(), keys[2].view()};
  }
  const LibrarySnapshot::RowTexts texts = snapshot_->row_texts(e);
  return {SqlValue{SQLITE_INTEGER, e.favorite, 0, {}},
          SqlValue{SQLITE_TEXT, 0, 0, texts.category},
          SqlValue{SQLITE_TEXT, 0, 0, texts.title}};
}

// The order, and each readable row's category as the first row of its
// category spells it (the order tells which rows share one).
void SnapshotBuilder::order_rows() {
  LibrarySnapshot& snapshot = *snapshot_;
  ListOrder order = sort_in_list_order(static_cast<std::uint32_t>(snapshot.entries_.size()),
                                       [this](std::uint32_t entry) { return list_keys(entry); });
  snapshot.order_ = std::move(order.rows);
  snapshot.categories_.assign(order.categories, std::string_view());
  for (std::uint32_t i = 0; i < snapshot.entries_.size(); ++i) {
    SnapshotEntry& entry = snapshot.entries_[i];
    if (!entry.readable) continue;
    entry.category_id = order.category_of[i];
    std::string_view& category = snapshot.categories_[entry.category_id];
    // A row's text is never at address null, so null marks "not yet met".
    if (category.data() == nullptr) category = snapshot.row_texts(entry).category;
  }
}

std::shared_ptr<const LibrarySnapshot> SnapshotBuilder::finish() {
  LibrarySnapshot& snapshot = *snapshot_;
  for (std::uint32_t i = 0; i < snapshot.entries_.size(); ++i) {
    if (snapshot.entries_[i].decided_by_sql) snapshot.sql_entries_.push_back(i);
  }
  return snapshot_;
}

Result<std::shared_ptr<const LibrarySnapshot>> LibrarySnapshot::load(
    sqlite3* db, const SnapshotTable& table, std::shared_ptr<const LibrarySnapshot> previous) {
  SnapshotBuilder builder(table, std::move(previous));
  for (auto step : {&SnapshotBuilder::read_bindings, &SnapshotBuilder::read_rows}) {
    auto done = (builder.*step)(db);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  builder.order_rows();
  return builder.finish();
}

}  // namespace lumaket::storage
