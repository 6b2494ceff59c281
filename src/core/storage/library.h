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
#include "core/storage/snapshot/policy.h"
#include "core/storage/snapshot/snapshot.h"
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

// What list_categories reads: every readable snippet in list order and the
// candidate category names, from one consistent state. The names are
// shared with the snapshot that learnt them, never copied per request.
struct CategoryListing {
  SnippetMatches snippets;
  std::shared_ptr<const std::vector<std::string>> names;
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
//
// The operation that finds the file moved closes the connection before it
// returns, without a checkpoint, and nothing opens it again: the journal
// files at the path (-wal, -shm) now belong to the file there, and while
// this connection held them, every new connection to that file would take
// the old file's size from the shared index and read a larger file as
// damaged. Closing never writes or deletes anything at a path whose file
// has moved.
class SnippetLibrary {
 public:
  explicit SnippetLibrary(SqliteConnection db);
  SnippetLibrary(const SnippetLibrary&) = delete;
  SnippetLibrary& operator=(const SnippetLibrary&) = delete;
  // Closes the connection if it is still open; see close_connection.
  ~SnippetLibrary();

  // The three reads below are answered from an in-process snapshot of the
  // library or by the statements they stand for, with exactly the same
  // results, WARN records (in the same order) and errors either way. Each
  // runs in one read transaction (unless a transaction is open on the
  // connection), and which way answers is decided from what that
  // transaction sees; see SnapshotPolicy.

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

  // Which way the three reads above are answered (ReadPath::Snapshot
  // unless set): the statements, the reference the snapshot is compared
  // with, are always one call away.
  void set_read_path(ReadPath path);

  // Frees the snapshot now, and has the next of the reads above answered by
  // the statements, which hold the least memory at once. For a caller that
  // has run out of memory and answers again: false when no snapshot was
  // held, so that nothing was freed.
  bool release_snapshot();

  // How the reads above have been answered so far.
  SnapshotCounters snapshot_counters();

  // The snapshot policy's clock, for tests of when it reads a snapshot.
  void set_snapshot_clock_for_testing(SnapshotPolicy::Clock::time_point (*now)());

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

  // One operation's hold on the library, or a save transaction's for its
  // whole life: the lock, and the connection kept open until the last hold
  // ends. Every operation takes one before it asks for the connection and
  // keeps it while it uses anything of SQLite's, so a move found deep inside
  // an operation closes the connection only once the operation's statements
  // and transactions have ended, and no pointer to it is left.
  class Hold {
   public:
    explicit Hold(SnippetLibrary& library);
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    // The last hold on a library whose file has moved closes its
    // connection. Allocates nothing and never throws.
    ~Hold();

   private:
    SnippetLibrary* library_;  // null once moved from
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // The connection for an operation that holds the library; fails with
  // LIBRARY_MOVED_MESSAGE when the file has moved, from the first time that
  // is found on, without asking SQLite again.
  Result<sqlite3*> connection();

  // The one way the connection is closed, with no hold left on it (no
  // statement or transaction of an operation open). When the file has moved
  // (as found before, or as SQLite tells now), without a checkpoint: a
  // checkpoint at close works through the journal at the path, which is the
  // new file's, and ends by deleting the -wal and -shm there by name.
  // (SQLite's close asks the same question, except of a file it last saw
  // empty; this does not rest on that.) Otherwise SQLite's own close,
  // which moves the journal into the file and removes the journal files
  // when this is the file's last connection. Also frees the snapshot.
  // Allocates nothing and never throws.
  void close_connection() noexcept;

  // The statements the snapshot's reads stand for.
  Result<std::vector<Snippet>> list_snippets_by_statements();
  Result<std::vector<Snippet>> find_snippets_by_statements(std::string_view query);
  Result<std::vector<std::string>> category_names_by_statements();
  // find_snippets through the statements: all_bindings, then the search.
  Result<SnippetMatches> matches_by_statements(std::string_view query);
  // list_snippets, and with `with_names` category_listing, from `choice`.
  Result<CategoryListing> listing_from_snapshot(const SnapshotPolicy::Choice& choice,
                                                bool with_names);
  Result<CategoryListing> listing_by_statements(bool with_names);
  Result<CategoryListing> listing(bool with_names);

  // Re-entrant: a save's transaction holds it while the reads it makes
  // take it again.
  std::recursive_mutex mutex_;
  int holds_ = 0;        // Holds alive, counted under mutex_
  bool moved_ = false;   // the file was found moved; db_ goes with the last hold
  SqliteConnection db_;  // null once closed
  SnapshotPolicy snapshots_;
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

// Whether the file `db` opened as its main database is no longer the one at
// that path (renamed over or deleted). Always false where SQLite cannot
// tell: on Windows, where an open library can be neither.
bool file_has_moved(sqlite3* db);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_LIBRARY_H_
