#ifndef LUMAKET_CORE_STORAGE_LIBRARY_H_
#define LUMAKET_CORE_STORAGE_LIBRARY_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/storage/records.h"
#include "core/storage/save_request.h"
#include "core/storage/sqlite_handle.h"
#include "core/uuid.h"

namespace lumaket::storage {

// How long a statement retries while another process holds a lock.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// The error of every operation once the library file has been renamed,
// replaced or deleted behind the open connection.
inline constexpr std::string_view LIBRARY_MOVED_MESSAGE =
    "the library file was moved or deleted while lumaket-mcp was running; restart the MCP "
    "host to open the library again";

class WriteTransaction;
class LibrarySnapshot;

// How much of each replacement SnippetMatches carries: search results show
// a preview of at most 120 characters and mark a longer phrase, which the
// 121st character tells.
inline constexpr std::size_t LISTED_REPLACEMENT_CHARS = 121;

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

// What list_categories reads: every readable snippet in list order and the
// candidate category names, from one consistent state.
struct CategoryListing {
  SnippetMatches snippets;
  std::vector<std::string> names;
};

// The open library: one SQLite connection behind a re-entrant lock that
// every operation holds for its whole run. Every result is read whole
// before the call returns.
//
// Reads are tolerant: a row that does not convert is skipped with the WARN
// record "skipping unreadable <snippet|binding|choice list> row: ..." and
// the rest is returned; an error while stepping after the first row ends
// the read with the rows collected so far (and the same record). A read
// fails when its statement cannot be prepared or bound, when its very first
// step fails (a table dropped by another process, a lock held past the
// busy timeout), and, like every operation, with LIBRARY_MOVED_MESSAGE once
// the file at the library's path is no longer the one that was opened:
// answers from a file that nobody else will read again, and saves into it,
// would be lost. Category names are strict: see category_listing.
class SnippetLibrary {
 public:
  explicit SnippetLibrary(SqliteConnection db);
  SnippetLibrary(const SnippetLibrary&) = delete;
  SnippetLibrary& operator=(const SnippetLibrary&) = delete;

  // The three reads below are answered from an in-process snapshot of the
  // library, with exactly the results, the WARN records (in the same order)
  // and the errors of the statements they stand for. Those statements stay
  // as the private *_by_statements reads: the reference the snapshot is
  // compared with (set_snapshot_reads(false) makes every call use them).

  // Every readable snippet: favourites first, then category, then title,
  // both ignoring ASCII case. A listing: no bindings.
  Result<SnippetMatches> list_snippets();

  // Snippets in which every word of `query` occurs (LIKE, ASCII case
  // ignored) in the title, category, phrase or any binding value, in list
  // order, each with its first enabled binding; a query without words finds
  // every snippet. Stands for all_bindings, then one statement whatever the
  // number of words; a query past SQLite's limits gets SQLite's own refusal.
  Result<SnippetMatches> find_snippets(std::string_view query);

  // list_snippets, then the names of `categories` and the distinct
  // non-blank snippet categories not among them (ASCII case ignored), from
  // one consistent state: a commit between the two reads shows in neither.
  // The names are strict: an unreadable name fails the whole call.
  Result<CategoryListing> category_listing();

  // The snapshot is read on first use and read again when the library has
  // changed since: PRAGMA data_version tells another connection's commits,
  // and this connection counts its own. Whatever the snapshot cannot decide
  // exactly (rows it cannot read, binding values that are not UTF-8 text)
  // is asked of SQLite with the search's own conditions; inside an open
  // transaction, when the snapshot cannot be read (an allocation failure
  // included), and while the library changes between most requests
  // (another snapshot would serve one request at most), the statements
  // answer.
  //
  // With true (the initial state), the reads above answer from the
  // snapshot; with false they read through the statements every time.
  void set_snapshot_reads(bool enabled);
  bool snapshot_reads();

  // Frees the snapshot now, and has the next of the reads above answered by
  // the statements, which hold the least memory at once. For a caller that
  // has run out of memory and answers again: false when no snapshot was
  // held, so that nothing was freed.
  bool release_snapshot();

  // The snippet whose stored id is exactly the lowercase hyphenated text of
  // `id`, or none.
  Result<std::optional<Snippet>> snippet_by_id(const Uuid& id);

  // The snippet that an enabled text binding with exactly `value` expands,
  // when the snippet is enabled too; or none. Case-sensitive; callers trim.
  Result<std::optional<Snippet>> snippet_by_text_binding(std::string_view value);

  // The bindings of one snippet (every kind), by kind, then value ignoring
  // ASCII case.
  Result<std::vector<Binding>> bindings_of(const Uuid& snippet_id);

  // Every binding, by kind, then value ignoring ASCII case.
  Result<std::vector<Binding>> all_bindings();

  // Runs `sql`, whose result columns must be the snippet column list, with
  // `params` bound as text to ?1, ?2, ...; every readable row in the
  // statement's order.
  Result<std::vector<Snippet>> query_snippets(std::string_view sql,
                                              std::span<const std::string> params);

  // The readable choice lists, by name ignoring ASCII case. Rows whose
  // options are not a JSON array of strings are skipped with the WARN
  // record "skipping choice list <name>: <fault>".
  Result<std::vector<ChoiceList>> load_choice_lists();

  // Creates a personal snippet or updates one, with its text binding, inside
  // `transaction` (open, on this library), and returns the row as written;
  // committing is the owner's. The stored snippet an update starts from and
  // the binding's owner are read inside that transaction. A statement that
  // fails rolls the transaction back (the rows may be half written); every
  // other refusal writes nothing and leaves the transaction to its owner.
  Expected<Snippet, SaveError> save(WriteTransaction& transaction, const VettedRequest& request);

 private:
  friend class WriteTransaction;

  // The connection for an operation that holds mutex_; fails with
  // LIBRARY_MOVED_MESSAGE when the file has moved.
  Result<sqlite3*> connection();

  // The snapshot of the state this connection sees now (inside a read
  // transaction), read afresh when that state has changed; nullptr when the
  // statements should answer this request instead: the snapshot cannot be
  // read, or reading it would likely serve this request alone.
  std::shared_ptr<const LibrarySnapshot> snapshot_for_request(sqlite3* db);
  // Forgets the snapshot and what was learnt in its state.
  void drop_snapshot();
  // Whether the snapshot may answer now: snapshot reads on, no transaction
  // open on the connection.
  bool snapshot_usable(sqlite3* db) const;
  // The statements the snapshot's reads stand for.
  Result<std::vector<Snippet>> list_snippets_by_statements();
  Result<std::vector<Snippet>> find_snippets_by_statements(std::string_view query);
  Result<std::vector<std::string>> category_names_by_statements();
  // find_snippets through the statements: all_bindings, then the search.
  Result<SnippetMatches> matches_by_statements(std::string_view query);
  // list_snippets, and with `with_names` category_listing.
  Result<CategoryListing> listing(bool with_names);

  std::recursive_mutex mutex_;
  SqliteConnection db_;
  std::shared_ptr<const LibrarySnapshot> snapshot_;
  // The category names in the snapshot's state, once asked for.
  std::optional<std::vector<std::string>> snapshot_category_names_;
  // The word counts whose search statement SQLite has taken in the
  // snapshot's state.
  std::vector<std::size_t> checked_word_counts_;
  std::uint64_t own_commits_ = 0;       // counted by SQLite's commit hook
  std::uint64_t snapshot_commits_ = 0;  // own_commits_ when snapshot_ was read
  // When to read the snapshot again (snapshot_refresh.cc).
  using LibraryState = std::pair<std::int64_t, std::uint64_t>;  // data_version, own commits
  std::uint64_t snapshot_served_ = 0;  // requests snapshot_ has answered
  bool reload_at_once_ = true;
  bool statements_next_ = false;  // set by release_snapshot
  std::optional<LibraryState> last_state_;    // what the last request saw
  std::optional<LibraryState> failed_state_;  // where the last read failed
  bool snapshot_reads_ = true;
};

// Opens the library at `utf8_path` (read-write, create, URI names, no
// connection mutex, extended result codes, busy timeout) and applies the
// schema. The path is always a path: it reaches SQLite as an escaped file:
// URI, so "file:", "?", "#" and "%" in it mean themselves. Fails with
// "failed to open <path>: <SQLite message>", or with the schema step's error
// unwrapped. `vfs_name` names the SQLite VFS to open it through; nullptr is
// the default one (tests pass a fault-injecting VFS).
Result<std::unique_ptr<SnippetLibrary>> open_snippet_database(std::string_view utf8_path,
                                                              const char* vfs_name = nullptr);

// `path` as a file: URI that names exactly that file, relative or absolute,
// with "%", "?" and "#" percent-encoded.
std::string file_uri(std::string_view path);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_LIBRARY_H_
