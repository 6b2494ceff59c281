#ifndef LUMAKET_TESTS_E2E_SAVE_LEDGER_H_
#define LUMAKET_TESTS_E2E_SAVE_LEDGER_H_

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/sqlite_handle.h"

// Bookkeeping for tests that check what acknowledged saves left in the
// library file: the state each acknowledgement promises, and the state the
// file actually holds, in one comparable form.
namespace lumaket::testing {

// One snippet as a save leaves it: the row's columns that a save decides and
// the values of its text bindings (a save leaves at most one).
struct SnippetState {
  std::string id, title, category, phrase, scope;
  bool enabled = true;
  bool favorite = false;
  std::int64_t version = 0;
  std::vector<std::string> bindings;

  bool operator==(const SnippetState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SnippetState& state);

// The state that an update applying `arguments` (the keys save_snippet
// takes, values already trimmed) to `before` would write.
SnippetState updated_state(const SnippetState& before, const nlohmann::json& arguments);

// The state a create with `arguments` (values already trimmed, phrase given)
// would write, without its id, which the server picks.
SnippetState created_state(const nlohmann::json& arguments);

// A read-write connection of its own to `file`, with the server's busy
// timeout. Records a test failure when it cannot be opened.
storage::SqliteConnection open_probe(const std::filesystem::path& file);

// The stored state of the snippet whose id text is `id`, or none.
std::optional<SnippetState> stored_state(sqlite3* db, std::string_view id);

// The ids of the snippets whose title is exactly `title`.
std::vector<std::string> ids_with_title(sqlite3* db, std::string_view title);

// How many rows `sql` (a SELECT COUNT(*) ...) counts, with `param` bound to
// ?1 when given; -1 with a test failure when the query fails.
std::int64_t count_rows(sqlite3* db, std::string_view sql,
                        std::optional<std::string_view> param = std::nullopt);

// "ok" for a sound file: integrity_check's answer, and a note of any
// dangling binding found by foreign_key_check.
std::string soundness(sqlite3* db);

// One committed transaction of another writer on a snippet that the server
// saves too: the row as the transaction found it and as it left it, read
// inside the transaction (none: no such row, before a create or after a
// delete). `kind` names the change for the figures.
struct OtherCommit {
  std::string id, kind;
  std::optional<SnippetState> before, after;
};

// One save_snippet call on a snippet that another writer changes too: its
// arguments (with "id"; values already trimmed) and its reply line.
struct SharedSave {
  nlohmann::json arguments;
  std::string reply;
};

// The outcomes of the server's saves on shared snippets, and how many of
// those snippets one serial order explains.
struct SerialFigures {
  int snippets = 0, explained = 0;
  int applied = 0, hidden = 0, in_use = 0, lost_race = 0, locked = 0;
};

// The snippets that acknowledged saves promise, by id, and the saves on
// snippets that another writer changes as well.
class SaveLedger {
 public:
  // Records the success reply of a save_snippet call. The version is not in
  // the reply: a create promises 1, an update one more than the state the
  // ledger held. Returns the id, or none (with a test failure) when the line
  // is not a successful save.
  std::optional<std::string> acknowledge(std::string_view reply_line);
  // Takes `state` as the promise for its id (a save found applied although
  // its reply was never read).
  void adopt(const SnippetState& state) { promised_[state.id] = state; }

  // Records a save_snippet call on a snippet that another writer changes
  // too: its `arguments` (with "id"; values already trimmed) and its reply
  // line, whatever the outcome. check_serial_order() judges it.
  void record_shared(nlohmann::json arguments, std::string reply_line);

  const SnippetState* find(const std::string& id) const;
  const std::map<std::string, SnippetState>& promised() const { return promised_; }

  // Compares every promise with the file; each mismatch is a test failure.
  // Returns how many promises the file keeps.
  std::size_t count_intact(sqlite3* db) const;

  // Checks that each snippet written by the recorded shared saves or by
  // `commits` (the other writer's, in commit order) is explained by one
  // serial order of both sides' transactions, the order their version
  // numbers fix: every commit of the other writer found the row the order
  // gives at its place; every save applied answered exactly its arguments
  // laid over that row, to a snippet that existed and was visible, and
  // raised the version by one; every save answered "No snippet matches" met
  // the snippet missing or hidden; and the file holds the row the last step
  // left (none for a deleted snippet). Each snippet that is not explained is
  // a test failure naming the first step that breaks the order.
  SerialFigures check_serial_order(sqlite3* db, const std::vector<OtherCommit>& commits) const;

 private:
  std::map<std::string, SnippetState> promised_;
  std::map<std::string, std::vector<SharedSave>> shared_;  // by id, in call order
};

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_SAVE_LEDGER_H_
