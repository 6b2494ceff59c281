#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/storage/records.h"

namespace lumaket::storage {

// One row of `snippets`, in the order of the list statement (favourites,
// category, title, ties in SQLite's own order).
struct SnapshotEntry {
  std::int64_t rowid = 0;
  // Unreadable rows keep only the warning that reading them logs.
  bool readable = false;
  // Whether a query's words occur in the row is asked of SQLite: the row is
  // unreadable, or one of its bindings holds a value whose text SQLite's LIKE
  // might read otherwise than bytes (a blob, text that is not UTF-8).
  bool matched_in_sql = false;
  // The replacement holds only its first LISTED_REPLACEMENT_CHARS
  // characters: the whole text is needed only for matching, and the search
  // text holds it folded.
  Snippet snippet;
  std::optional<std::string> binding;  // first enabled binding, by all_bindings order
  std::string warning;                 // the whole WARN message, for unreadable rows
};

// What searches and category counts read, taken from SQLite in one read
// transaction and never changed afterwards: every `snippets` row in list
// order, the warnings that reading the bindings logs and each snippet's
// first enabled binding, and, for matching, every searched field cut at its
// first NUL and folded (ASCII letters lowered, U+FFFE and U+FFFF written as
// U+FFFD), as SQLite's LIKE compares them.
class LibrarySnapshot {
 public:
  // Reads the whole snapshot on `db`, which must be inside a read
  // transaction so that every statement sees one state. `data_version` is
  // the connection's PRAGMA data_version in that transaction. Fails on any
  // SQLite error, a failing step included: such a state is answered by the
  // statements themselves. The memory of `previous` is reused when nothing
  // else holds it: a reload then writes into pages already in place instead
  // of having fresh ones mapped and zeroed.
  static Result<std::shared_ptr<const LibrarySnapshot>> load(
      sqlite3* db, std::int64_t data_version,
      std::shared_ptr<const LibrarySnapshot> previous = nullptr);

  // The snapshot of results the statements gave: `found` (readable snippets
  // in their order) with the first enabled binding of each from `bindings`
  // (in all_bindings order). Carries no warnings and no search text.
  static std::shared_ptr<const LibrarySnapshot> from_results(std::vector<Snippet> found,
                                                             std::span<const Binding> bindings);

  std::int64_t data_version() const { return data_version_; }
  const std::vector<SnapshotEntry>& entries() const { return entries_; }
  // The WARN messages of unreadable binding rows, in all_bindings order.
  const std::vector<std::string>& binding_warnings() const { return binding_warnings_; }
  // Indexes of the entries whose matching is asked of SQLite, in order.
  const std::vector<std::uint32_t>& sql_entries() const { return sql_entries_; }

  // Indexes of the entries, in order, in which every word occurs as the
  // search statement's LIKE decides: the entries of `sql_entries` when
  // `sql_matches` holds their rowid, every other one by its folded text.
  // Words must be valid UTF-8 and non-empty.
  std::vector<std::uint32_t> matching(std::span<const std::string_view> words,
                                      const std::unordered_set<std::int64_t>& sql_matches) const;

 private:
  friend class SnapshotBuilder;

  // One row's stretch of `text_`: it ends at `end` and begins where the
  // previous one ended.
  struct TextRow {
    std::uint32_t entry;
    std::size_t end;
  };

  std::int64_t data_version_ = 0;
  std::vector<SnapshotEntry> entries_;
  std::vector<std::string> binding_warnings_;
  std::vector<std::uint32_t> sql_entries_;
  // The folded search texts, each field followed by NUL, row after row in
  // the order the rows were read (rowid order, not list order).
  std::string text_;
  std::vector<TextRow> text_rows_;
};

// `text` cut at its first NUL, ASCII letters lowered, U+FFFE and U+FFFF
// written as U+FFFD (SQLite's LIKE reads all three as U+FFFD), appended to
// `out`.
void append_folded(std::string& out, std::string_view text);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_H_
