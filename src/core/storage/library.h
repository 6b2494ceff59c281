#ifndef LUMAKET_CORE_STORAGE_LIBRARY_H_
#define LUMAKET_CORE_STORAGE_LIBRARY_H_

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/records.h"
#include "core/storage/save.h"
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

// The open library: one SQLite connection behind a re-entrant lock that
// every operation holds for its whole run. Statements are prepared afresh
// for each call and every result is read whole before the call returns.
//
// Reads are tolerant: a row that does not convert is skipped with the WARN
// record "skipping unreadable <snippet|binding|choice list> row: ..." and
// the rest is returned; an error while stepping ends the read with the rows
// collected so far. Reads fail only when preparing or binding fails, and,
// like every operation, with LIBRARY_MOVED_MESSAGE once the file at the
// library's path is no longer the one that was opened: answers from a file
// that nobody else will read again, and saves into it, would be lost.
class SnippetLibrary {
 public:
  explicit SnippetLibrary(SqliteConnection db);
  SnippetLibrary(const SnippetLibrary&) = delete;
  SnippetLibrary& operator=(const SnippetLibrary&) = delete;

  // Every readable snippet: favourites first, then category, then title,
  // both ignoring ASCII case.
  Result<std::vector<Snippet>> list_snippets();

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

  // Snippets in which every word of `query` occurs (LIKE, ASCII case
  // ignored) in the title, category, phrase or any binding value; a query
  // without words lists every snippet. One statement whatever the number of
  // words.
  Result<std::vector<Snippet>> find_snippets(std::string_view query);

  // The names of `categories`, then the distinct non-blank snippet
  // categories not among them (ASCII case ignored). Strict: an unreadable
  // row fails the whole call.
  Result<std::vector<std::string>> category_names();

  // The readable choice lists, by name ignoring ASCII case. Rows whose
  // options are not a JSON array of strings are skipped with the WARN
  // record "skipping choice list <name>: <fault>".
  Result<std::vector<ChoiceList>> load_choice_lists();

  // Creates a personal snippet or updates one, with its text binding, in one
  // transaction; returns the row as written. On any failure the library is
  // left as it was. The stored snippet an update starts from and the
  // binding's owner are read inside the transaction that writes. When a
  // WriteTransaction is open, the save joins it and leaves its end to the
  // owner; otherwise it begins and ends its own.
  std::expected<Snippet, SaveError> save(const SaveRequest& request);

 private:
  friend class WriteTransaction;

  // The connection for an operation that holds mutex_; fails with
  // LIBRARY_MOVED_MESSAGE when the file has moved.
  Result<sqlite3*> connection();

  std::recursive_mutex mutex_;
  SqliteConnection db_;
};

// Opens the library at `utf8_path` (read-write, create, URI names, no
// connection mutex, extended result codes, busy timeout) and applies the
// schema. The path is always a path: it reaches SQLite as an escaped file:
// URI, so "file:", "?", "#" and "%" in it mean themselves. Fails with
// "failed to open <path>: <SQLite message>", or with the schema step's error
// unwrapped.
Result<std::unique_ptr<SnippetLibrary>> open_snippet_database(std::string_view utf8_path);

// `path` as a file: URI that names exactly that file, relative or absolute,
// with "%", "?" and "#" percent-encoded.
std::string file_uri(std::string_view path);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_LIBRARY_H_
