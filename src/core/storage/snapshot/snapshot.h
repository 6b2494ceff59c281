#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_SNAPSHOT_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_SNAPSHOT_H_

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/records.h"
#include "core/storage/snapshot/table.h"

namespace lumaket::storage {

class NeedleFinder;

// How much of each replacement a snapshot keeps: search results show a
// preview of at most 120 characters and mark a longer phrase, which the
// 121st character tells.
inline constexpr std::size_t LISTED_REPLACEMENT_CHARS = 121;

// One row of `snippets`, its texts held in the snapshot's text (about 80
// bytes a row besides them, where a Snippet of its own would take twice as
// much before its texts).
struct SnapshotEntry {
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  std::int64_t rowid = 0;
  // Readable rows only, as the Snippet would hold them.
  std::int64_t version = 1;
  std::int64_t updated_at = 0;
  Uuid id;
  // Readable rows: the index of their first enabled binding among the
  // snapshot's binding values, or NONE. Unreadable rows: the index of the
  // warning that reading them logs.
  std::uint32_t detail = NONE;
  // The stored favorite value of a readable row (its list order sorts by
  // the number, not by the flag).
  std::int32_t favorite = 0;
  // Readable rows: their text is text_chunk's bytes [text_begin, text_end):
  // the title, the category and the whole replacement as stored, each
  // followed by NUL, then the folded values of the snippet's bindings, each
  // followed by NUL. The snippet shows the first listed_size bytes of the
  // replacement: its first LISTED_REPLACEMENT_CHARS characters.
  std::uint32_t text_chunk = 0;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
  std::uint32_t title_size = 0;
  std::uint32_t category_size = 0;
  std::uint32_t listed_size = 0;
  // Readable rows: the index of their category among the snapshot's
  // distinct categories, shared by every row of the same category.
  std::uint32_t category_id = 0;
  SnippetScope scope = SnippetScope::Personal;
  bool enabled = true;
  bool readable = false;
  // Whether a query's words occur in the row is asked of SQLite: the row is
  // unreadable, one of its fields holds what SQLite's LIKE reads otherwise
  // than the snapshot's matching does (NUL, which ends the field for LIKE,
  // or U+FFFE or U+FFFF), or one of its bindings holds a value whose text
  // LIKE might read otherwise than bytes (a blob, text that is not UTF-8).
  bool decided_by_sql = false;
};

// What searches and category counts read, taken from SQLite in one read
// transaction and never changed afterwards: every `snippets` row (in rowid
// order) and their list order (favourites, category, title, ties in rowid
// order, as the list statement orders them), the warnings that reading the
// bindings logs and each snippet's first enabled binding, and each row's
// texts once, in chunks: its fields as stored, which its snippet shows and
// matching reads ignoring ASCII case as SQLite's LIKE compares them, and
// its binding values cut at their first NUL and folded (ASCII letters
// lowered, U+FFFE and U+FFFF written as U+FFFD).
class LibrarySnapshot {
 public:
  // Reads the whole snapshot on `db`, which must be inside a read
  // transaction so that every statement sees one state, from `table` as
  // read_snapshot_table found it in that transaction. Fails on any SQLite
  // error, a failing step included: such a state is answered by the
  // statements themselves. The memory of `previous`
  // is reused when nothing else holds it: a reload then writes into pages
  // already in place instead of having fresh ones mapped and zeroed. An
  // allocation failure is std::bad_alloc, as anywhere; what was built is
  // released.
  static Result<std::shared_ptr<const LibrarySnapshot>> load(
      sqlite3* db, const SnapshotTable& table,
      std::shared_ptr<const LibrarySnapshot> previous = nullptr);

  // The snapshot of results the statements gave: `found` (readable snippets
  // in their order, held as they are) with the first enabled binding of
  // each from `bindings` (in all_bindings order). Carries no warnings and no
  // text of its own, and is never searched.
  static std::shared_ptr<const LibrarySnapshot> of_statement_results(std::vector<Snippet> found,
                                                             std::span<const Binding> bindings);

  const std::vector<SnapshotEntry>& entries() const { return entries_; }
  // The indexes of the entries in list order.
  const std::vector<std::uint32_t>& order() const { return order_; }
  // The snippet of a readable entry; its replacement may hold only its first
  // LISTED_REPLACEMENT_CHARS characters. Entries of one category share the
  // text of their category, so reading the categories of many entries
  // touches few places in memory.
  SnippetView snippet(std::uint32_t entry) const;
  // For a readable entry: an index below category_groups() that only
  // entries whose categories are equal byte for byte share.
  std::uint32_t category_group(std::uint32_t entry) const;
  std::uint32_t category_groups() const;
  // The first enabled binding of a readable entry, or none.
  const std::optional<std::string>& binding(std::uint32_t entry) const;
  // The WARN message that reading an unreadable entry logs.
  const std::string& warning(std::uint32_t entry) const;
  // The WARN messages of unreadable binding rows, in all_bindings order.
  const std::vector<std::string>& binding_warnings() const { return binding_warnings_; }
  // Indexes of the entries whose matching is asked of SQLite, in rowid order.
  const std::vector<std::uint32_t>& sql_entries() const { return sql_entries_; }
  // How SQL names the row id in this state: "rowid", or another of its names
  // when a column of the table took that one.
  std::string_view rowid_name() const { return rowid_name_; }

  // Indexes of the entries, in list order, in which every word occurs as the
  // search statement's LIKE decides: the entries of `sql_entries` when
  // `sql_matches` (sorted) holds their rowid, every other one by its text.
  // Words must be valid UTF-8 and non-empty.
  std::vector<std::uint32_t> matching(std::span<const std::string_view> words,
                                      std::span<const std::int64_t> sql_matches) const;

 private:
  friend class SnapshotBuilder;

  // The texts of consecutive entries [first_entry, end_entry). Text is kept
  // in chunks rather than one string, so that a reload never needs one
  // block the size of the library nor copies one while it grows.
  struct TextChunk {
    std::string text;
    std::uint32_t first_entry = 0;
    std::uint32_t end_entry = 0;
  };

  // A readable entry's title, category and shown replacement, in its text.
  struct RowTexts {
    std::string_view title;
    std::string_view category;
    std::string_view replacement;
  };
  RowTexts row_texts(const SnapshotEntry& entry) const;
  // Marks in `chosen` the entries of `chunk` whose text holds every needle.
  void mark_matches(const TextChunk& chunk, std::span<const NeedleFinder> finders,
                    std::vector<char>& chosen) const;

  std::vector<SnapshotEntry> entries_;
  std::vector<std::uint32_t> order_;
  std::vector<std::optional<std::string>> binding_values_;
  std::vector<std::string> row_warnings_;
  std::vector<std::string> binding_warnings_;
  std::vector<std::uint32_t> sql_entries_;
  std::vector<TextChunk> chunks_;
  // The distinct categories of the readable rows, by category_id, each in
  // the text of the first row that has it.
  std::vector<std::string_view> categories_;
  // A snapshot of the statements' results: the snippets, each entry's own.
  std::vector<Snippet> results_;
  std::string rowid_name_ = "rowid";
};

// The first LISTED_REPLACEMENT_CHARS characters of `replacement`.
std::string_view listed_part(std::string_view replacement);

// Whether SQLite's LIKE reads `field` as the snapshot's matching reads the
// fields it keeps as stored: as its bytes, ASCII letters in either case. It
// does not where the field holds NUL (LIKE stops there) or U+FFFE or U+FFFF
// (which LIKE reads as U+FFFD).
bool like_reads_as_stored(std::string_view field);

// `text` cut at its first NUL, ASCII letters lowered, U+FFFE and U+FFFF
// written as U+FFFD (SQLite's LIKE reads all three as U+FFFD), appended to
// `out`.
void append_folded(std::string& out, std::string_view text);

// Snippets chosen from one consistent state of the library, in order, with
// the first enabled binding of each when they answer a search. Keeps that
// state alive while it lives; meant to be held for one request.
class SnippetMatches {
 public:
  SnippetMatches(std::shared_ptr<const LibrarySnapshot> snapshot, std::vector<std::uint32_t> rows,
                 bool with_bindings);

  std::size_t size() const { return rows_.size(); }
  // The snippet; its replacement may hold only its first
  // LISTED_REPLACEMENT_CHARS characters. Valid while these matches live.
  SnippetView snippet(std::size_t i) const;
  // An index below category_groups() that only snippets whose categories
  // are equal byte for byte share (not always all of them): what counts
  // snippets by category can count per group, then per category.
  std::uint32_t category_group(std::size_t i) const;
  std::uint32_t category_groups() const;
  // For a search: the first enabled binding, in all_bindings order (kind,
  // then value ignoring ASCII case), of any kind, or none when there is
  // none. A listing carries no bindings, whichever way it was read: always
  // none.
  const std::optional<std::string>& binding(std::size_t i) const;

 private:
  std::shared_ptr<const LibrarySnapshot> snapshot_;
  std::vector<std::uint32_t> rows_;
  bool with_bindings_;
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_SNAPSHOT_H_
