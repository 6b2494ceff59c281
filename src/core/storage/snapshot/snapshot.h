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

// How much of each replacement a snapshot keeps: search results show a
// preview of at most 120 characters and mark a longer phrase, which the
// 121st character tells.
inline constexpr std::size_t LISTED_REPLACEMENT_CHARS = 121;

// One row of `snippets`.
struct SnapshotEntry {
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  std::int64_t rowid = 0;
  // Readable rows: the index of their first enabled binding among the
  // snapshot's binding values, or NONE. Unreadable rows: the index of the
  // warning that reading them logs.
  std::uint32_t detail = NONE;
  // The stored favorite value of a readable row (its list order sorts by
  // the number, not by the flag).
  std::int32_t favorite = 0;
  bool readable = false;
  // Whether a query's words occur in the row is asked of SQLite: the row is
  // unreadable, or one of its bindings holds a value whose text SQLite's LIKE
  // might read otherwise than bytes (a blob, text that is not UTF-8).
  bool decided_by_sql = false;
  // Readable rows only. The replacement holds only its first
  // LISTED_REPLACEMENT_CHARS characters: the whole text is needed only for
  // matching, and the search text holds it folded.
  Snippet snippet;
};

// What searches and category counts read, taken from SQLite in one read
// transaction and never changed afterwards: every `snippets` row (in rowid
// order) and their list order (favourites, category, title, ties in rowid
// order, as the list statement orders them), the warnings that reading the
// bindings logs and each snippet's first enabled binding, and, for matching,
// every searched field cut at its first NUL and folded (ASCII letters
// lowered, U+FFFE and U+FFFF written as U+FFFD), as SQLite's LIKE compares
// them.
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
  // in their order) with the first enabled binding of each from `bindings`
  // (in all_bindings order). Carries no warnings and no search text.
  static std::shared_ptr<const LibrarySnapshot> of_statement_results(std::vector<Snippet> found,
                                                             std::span<const Binding> bindings);

  const std::vector<SnapshotEntry>& entries() const { return entries_; }
  // The indexes of the entries in list order.
  const std::vector<std::uint32_t>& order() const { return order_; }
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
  // `sql_matches` (sorted) holds their rowid, every other one by its folded
  // text. Words must be valid UTF-8 and non-empty.
  std::vector<std::uint32_t> matching(std::span<const std::string_view> words,
                                      std::span<const std::int64_t> sql_matches) const;

 private:
  friend class SnapshotBuilder;

  // One row's stretch of its chunk's text: it ends at `end` and begins where
  // the chunk's previous row ended.
  struct TextRow {
    std::uint32_t entry;
    std::size_t end;
  };

  // The folded search texts of consecutive rows, each field followed by NUL.
  // Text is kept in chunks rather than one string, so that a reload never
  // needs one block the size of the library nor copies one while it grows.
  struct TextChunk {
    std::string text;
    std::vector<TextRow> rows;
  };

  std::vector<SnapshotEntry> entries_;
  std::vector<std::uint32_t> order_;
  std::vector<std::optional<std::string>> binding_values_;
  std::vector<std::string> row_warnings_;
  std::vector<std::string> binding_warnings_;
  std::vector<std::uint32_t> sql_entries_;
  std::vector<TextChunk> chunks_;
  std::string rowid_name_ = "rowid";
};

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
  // LISTED_REPLACEMENT_CHARS characters.
  const Snippet& snippet(std::size_t i) const;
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
