/*
 * Turns save replies into expected snippet states, reads the real rows back over a separate SQLite
 * connection, and reports differences as test failures. There are two paths: acknowledge and adopt
 * fill promised_, which count_intact compares with the file, while record_shared fills shared_,
 * which check_serial_order replays together with another writer's commits. Both paths end in
 * comparing whole SnippetState values. Replies must be handed in in the order the saves were made,
 * because versions and the replay are worked out from that order.
 */
#include "e2e/save_ledger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

#include "core/storage/library.h"
#include "e2e/rpc_lines.h"

namespace lumaket::testing {
namespace {

storage::SqliteStatement prepare_probe(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // The handle takes the statement before the result code is looked at. After a failed prepare it
  // is empty, which callers test before they bind or step.
  storage::SqliteStatement stmt(raw);
  if (rc != SQLITE_OK) ADD_FAILURE() << "prepare " << sql << ": " << sqlite3_errmsg(db);
  return stmt;
}

void bind_probe_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view need not outlive this call.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its byte count: the first call may convert the value, and the count
  // then belongs to the converted UTF-8. A NULL column reads as "".
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return "";
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Every first-column text of `sql`, with `param` bound to ?1 when given.
std::vector<std::string> column_values(sqlite3* db, std::string_view sql,
                                       std::optional<std::string_view> param = std::nullopt) {
  std::vector<std::string> values;
  auto stmt = prepare_probe(db, sql);
  if (!stmt) return values;
  if (param) bind_probe_text(stmt.get(), 1, *param);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    values.push_back(column_text(stmt.get(), 0));
  }
  // The loop ends on the last row or on an error, and this tells them apart; rows read before an
  // error are still returned.
  if (rc != SQLITE_DONE) ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
  return values;
}

// `(*object)[key]`, or null when `object` is not an object holding `key`.
const nlohmann::json* member(const std::optional<nlohmann::json>& object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  // The pointer leads into `object`, so the caller has to keep that value alive while using it.
  return found == object->end() ? nullptr : &*found;
}

void apply_text(const nlohmann::json& arguments, const char* key, std::string& field) {
  auto value = arguments.find(key);
  // A key that is absent or of another type leaves the field as it was, which is how an update
  // keeps what it does not name. An empty string does overwrite.
  if (value != arguments.end() && value->is_string()) field = value->get<std::string>();
}

void apply_flag(const nlohmann::json& arguments, const char* key, bool& field) {
  auto value = arguments.find(key);
  if (value != arguments.end() && value->is_boolean()) field = value->get<bool>();
}

// The snippet an answer of save_snippet shows, without the version, which
// the answer does not carry.
SnippetState answered_state(const nlohmann::json& snippet) {
  SnippetState state;
  state.id = string_member(snippet, "id");
  state.title = string_member(snippet, "title");
  state.category = string_member(snippet, "category");
  state.phrase = string_member(snippet, "phrase");
  state.scope = string_member(snippet, "scope");
  // A reply without the flag reads as disabled, although a new SnippetState starts enabled.
  state.enabled = snippet.value("enabled", false);
  state.favorite = snippet.value("favorite", false);
  auto binding = snippet.find("binding");
  // A null or absent binding leaves the list empty, the same form that stored_state gives a
  // snippet without text bindings.
  if (binding != snippet.end() && binding->is_string()) {
    state.bindings = {binding->get<std::string>()};
  }
  return state;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SnippetState& s) {
  out << "{id " << s.id << ", title " << s.title << ", category " << s.category << ", phrase "
      << s.phrase << ", scope " << s.scope << ", enabled " << s.enabled << ", favorite "
      << s.favorite << ", version " << s.version << ", bindings [";
  for (const auto& binding : s.bindings) out << binding << ";";
  return out << "]}";
}

// Lays the arguments over a copy of `before`. With version 3 and one binding, the arguments
// {"title":"T","binding":""} give title T, no binding and version 4. The id and scope stay as they
// were, whatever the arguments say. Arguments that are not an object change nothing, the version
// included.
SnippetState updated_state(const SnippetState& before, const nlohmann::json& arguments) {
  SnippetState after = before;
  if (!arguments.is_object()) return after;
  apply_text(arguments, "title", after.title);
  apply_text(arguments, "category", after.category);
  apply_text(arguments, "phrase", after.phrase);
  apply_flag(arguments, "enabled", after.enabled);
  apply_flag(arguments, "favorite", after.favorite);
  auto binding = arguments.find("binding");
  if (binding != arguments.end() && binding->is_string()) {
    // A given binding replaces the old ones instead of joining them, and "" removes them; without
    // the key they stay.
    after.bindings.clear();
    if (!binding->get<std::string>().empty()) after.bindings.push_back(binding->get<std::string>());
  }
  ++after.version;
  return after;
}

// Treats a create as an update over the default values. `fresh` has version 0, so the increment in
// updated_state yields 1, and enabled starts true from the struct's own default.
SnippetState created_state(const nlohmann::json& arguments) {
  SnippetState fresh;
  fresh.title = "Untitled snippet";
  fresh.category = "Personal";
  fresh.scope = "personal";
  return updated_state(fresh, arguments);
}

storage::SqliteConnection open_probe(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty library.
  int rc = sqlite3_open_v2(file.string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can hand back a handle even when opening fails, and that handle must be closed too, so
  // it is owned before the check. It is null when none could be allocated, and then the message
  // comes from the code alone.
  storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": "
                  << (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_busy_timeout(raw, storage::BUSY_TIMEOUT_MS);
  return db;
}

std::optional<SnippetState> stored_state(sqlite3* db, std::string_view id) {
  auto stmt = prepare_probe(db,
                            "SELECT id, title, category, replacement, scope, enabled, favorite, "
                            "version FROM snippets WHERE id = ?1");
  if (!stmt) return std::nullopt;
  bind_probe_text(stmt.get(), 1, id);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
  SnippetState state;
  state.id = column_text(stmt.get(), 0);
  state.title = column_text(stmt.get(), 1);
  state.category = column_text(stmt.get(), 2);
  state.phrase = column_text(stmt.get(), 3);
  state.scope = column_text(stmt.get(), 4);
  state.enabled = sqlite3_column_int64(stmt.get(), 5) != 0;
  state.favorite = sqlite3_column_int64(stmt.get(), 6) != 0;
  state.version = sqlite3_column_int64(stmt.get(), 7);
  // `stmt` still stands on its row, which keeps the read transaction open, so the bindings come
  // from the same snapshot as the row even while another process writes. Sorting by value makes
  // the lists comparable with ==.
  state.bindings = column_values(
      db, "SELECT value FROM bindings WHERE snippet_id = ?1 AND kind = 'text' ORDER BY value", id);
  return state;
}

std::vector<std::string> ids_with_title(sqlite3* db, std::string_view title) {
  return column_values(db, "SELECT id FROM snippets WHERE title = ?1 ORDER BY id", title);
}

std::int64_t count_rows(sqlite3* db, std::string_view sql, std::optional<std::string_view> param) {
  auto stmt = prepare_probe(db, sql);
  if (!stmt) return -1;
  if (param) bind_probe_text(stmt.get(), 1, *param);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
    ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
    // A count cannot be negative, so -1 is never mistaken for one.
    return -1;
  }
  return sqlite3_column_int64(stmt.get(), 0);
}

std::string soundness(sqlite3* db) {
  // integrity_check answers with the single row "ok" or with one row per problem, and those are
  // joined by "; ". An empty list means the query itself failed.
  auto integrity = column_values(db, "PRAGMA integrity_check");
  std::string verdict = integrity.empty() ? "no answer" : integrity.front();
  for (std::size_t i = 1; i < integrity.size(); ++i) verdict += "; " + integrity[i];
  auto dangling = column_values(db, "PRAGMA foreign_key_check");
  // The first column of foreign_key_check is the table that holds the dangling row. An otherwise
  // sound file then reads "ok; dangling rows in bindings", so comparing with "ok" covers both
  // checks.
  if (!dangling.empty()) verdict += "; dangling rows in " + dangling.front();
  return verdict;
}

std::optional<std::string> SaveLedger::acknowledge(std::string_view reply_line) {
  const auto content = tool_success(reply_line);
  const nlohmann::json* snippet = member(content, "snippet");
  const nlohmann::json* created = member(content, "created");
  if (snippet == nullptr || !snippet->is_object() || created == nullptr || !created->is_boolean()) {
    ADD_FAILURE() << "not a successful save: " << reply_line;
    return std::nullopt;
  }
  SnippetState state = answered_state(*snippet);
  const std::string id = state.id;
  // Looked up before the promise is replaced below, because the new version is counted from the
  // old one.
  const SnippetState* before = find(id);
  if (!created->get<bool>() && before == nullptr) {
    ADD_FAILURE() << "update of an unknown snippet: " << reply_line;
  }
  // A create gives 1, and an update over a promise at version 3 gives 4. An update of an unknown
  // id has already been reported and goes on as version 1.
  state.version = created->get<bool>() || before == nullptr ? 1 : before->version + 1;
  // A later save replaces the whole promise, so the file is held to the last acknowledged state
  // alone.
  promised_[id] = std::move(state);
  return id;
}

void SaveLedger::record_shared(nlohmann::json arguments, std::string reply_line) {
  // The id is copied out before `arguments` is moved into the list.
  const std::string id = arguments.value("id", "");
  shared_[id].push_back({std::move(arguments), std::move(reply_line)});
}

const SnippetState* SaveLedger::find(const std::string& id) const {
  auto found = promised_.find(id);
  // The pointer stays valid while other ids are added, but the state behind it changes with the
  // next save of this id.
  return found == promised_.end() ? nullptr : &found->second;
}

std::size_t SaveLedger::count_intact(sqlite3* db) const {
  std::size_t intact = 0;
  for (const auto& [id, promise] : promised_) {
    auto stored = stored_state(db, id);
    if (stored && *stored == promise) {
      ++intact;
      // A mismatch does not end the loop, so one run reports all lost saves.
      continue;
    }
    ADD_FAILURE() << "acknowledged save lost or changed\n  promised " << promise << "\n  stored   "
                  << (stored ? ::testing::PrintToString(*stored) : std::string("nothing"));
  }
  return intact;
}

namespace {

using Row = std::optional<SnippetState>;

// Ignores case and surrounding whitespace: " Clinical\n" matches, while "clinical trials" fails on
// its length.
bool is_clinical(std::string_view category) {
  const auto first = category.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  category = category.substr(first, category.find_last_not_of(" \t\r\n") - first + 1);
  if (category.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    // std::tolower is undefined for negative values, which a plain char holding a UTF-8 byte can
    // have, hence the cast.
    if (std::tolower(static_cast<unsigned char>(category[i])) != "clinical"[i]) return false;
  }
  return true;
}

// What the tools may show: an enabled, non-enterprise, non-clinical row.
bool visible(const Row& row) {
  return row && row->enabled && row->scope != "enterprise" && !is_clinical(row->category);
}

// No row counts as version 0, below the 1 of a fresh create, so a commit that creates a snippet
// lines up with a history that is empty or has just seen a delete.
std::int64_t version_of(const Row& row) { return row ? row->version : 0; }

std::string shown(const Row& row) {
  return row ? ::testing::PrintToString(*row) : std::string("no row");
}

enum class Outcome { Applied, Hidden, InUse, LostRace, Locked, Unexpected };

// Sorts a reply by its exact message. The two binding messages differ in wording and in the
// capital B, and both name the binding from the save's own arguments. A line that is neither a
// tool success nor a tool failure, such as an RPC error, is Unexpected.
Outcome outcome_of(const SharedSave& save) {
  if (tool_success(save.reply)) return Outcome::Applied;
  const auto failure = tool_failure(save.reply);
  if (!failure) return Outcome::Unexpected;
  const std::string binding = save.arguments.value("binding", "");
  if (*failure == "No snippet matches") return Outcome::Hidden;
  if (*failure == "Binding " + binding + " is already in use") return Outcome::InUse;
  if (*failure == "binding " + binding + " could not be saved") return Outcome::LostRace;
  // The one storage failure a save may meet beside another writer: the
  // write lock not had within the busy timeout.
  if (failure->find("database is locked") != std::string::npos) return Outcome::Locked;
  return Outcome::Unexpected;
}

// Places `save` at `row` and moves `row` on when it was applied; "" when the
// save fits there, else what does not fit.
std::string place_save(Row& row, const SharedSave& save, SerialFigures& figures) {
  switch (outcome_of(save)) {
    case Outcome::Applied: {
      // Counted before the checks, so the figures include a save that then turns out not to fit.
      ++figures.applied;
      if (!row) return "applied to a snippet that did not exist (a deleted one comes back)";
      if (!visible(row)) return "applied to a hidden or enterprise snippet: " + shown(row);
      const SnippetState expected = updated_state(*row, save.arguments);
      const auto content = tool_success(save.reply);
      SnippetState answered = answered_state(member_value(*content, "snippet"));
      // The answer carries no version, so it borrows the expected one; otherwise the comparison
      // below would fail on that field every time.
      answered.version = expected.version;
      if (member_value(*content, "created") != false) return "answered as a create";
      if (answered != expected) {
        return "answered " + shown(answered) + " where its arguments over " + shown(row) +
               " give " + shown(expected);
      }
      // The row moves on after all checks have passed, and it takes the expected state because
      // that one has the raised version.
      row = expected;
      return "";
    }
    case Outcome::Hidden:
      ++figures.hidden;
      return visible(row) ? "refused as missing while the snippet was visible: " + shown(row) : "";
    case Outcome::InUse:
      // The replay follows a single snippet and cannot see which other one holds the binding, so
      // this refusal is counted and accepted anywhere.
      ++figures.in_use;
      return "";
    case Outcome::LostRace:
      ++figures.lost_race;
      return "";
    case Outcome::Locked:
      ++figures.locked;
      return "";
    case Outcome::Unexpected:
      break;
  }
  return "unexpected reply";
}

// Replays one snippet's history: the other writer's commits and the
// server's saves, each side in its own order, merged in the one order that
// the versions allow (a commit that found version v follows exactly the
// steps that raised the version to v; a refusal, which writes nothing, is
// placed at the earliest place that fits it). "" when it explains
// `stored`, else the first step that breaks it.
std::string replay(const std::vector<const OtherCommit*>& commits,
                   const std::vector<SharedSave>& saves, const Row& stored,
                   SerialFigures& figures) {
  Row row;
  std::size_t c = 0, s = 0;
  while (c < commits.size() || s < saves.size()) {
    // Take commits none -> v1 and v2 -> v3 and one applied save. The row starts at version 0, so
    // the first commit goes in; the second found version 2 while the row is at 1, so the save
    // comes next and raises it to 2; then the second commit fits.
    const bool commit_next =
        c < commits.size() && version_of(commits[c]->before) == version_of(row);
    // A refusal writes nothing, so the earliest place that fits it is as
    // good as any: at once for a binding in use, where the row is hidden for
    // "No snippet matches".
    const Outcome next = s < saves.size() ? outcome_of(saves[s]) : Outcome::Applied;
    const bool refusal_fits =
        next != Outcome::Applied && (next != Outcome::Hidden || !visible(row));
    // When no commit can go next, the save is placed even if it does not fit, so that place_save
    // names the problem. An applied save waits while a commit matches the row's version.
    if (s < saves.size() && (!commit_next || refusal_fits)) {
      const std::string problem = place_save(row, saves[s], figures);
      if (!problem.empty()) {
        return "server save " + std::to_string(s + 1) + " " + saves[s].arguments.dump() + " -> " +
               saves[s].reply + ": " + problem;
      }
      ++s;
      continue;
    }
    const OtherCommit& commit = *commits[c];
    // Equal versions are not enough: the whole row must match, which catches a change that was
    // overwritten without a trace in the version. This is also where a commit with the wrong
    // version ends up once no saves are left.
    if (commit.before != row) {
      return "the other writer's commit " + std::to_string(c + 1) + " (" + commit.kind +
             ") found " + shown(commit.before) + " where the order gives " + shown(row) +
             ": a commit of one side was undone";
    }
    row = commit.after;
    ++c;
  }
  // After a delete both sides are empty and compare equal.
  if (stored != row)
    return "the file holds " + shown(stored) + " where the last step left " + shown(row);
  return "";
}

}  // namespace

SerialFigures SaveLedger::check_serial_order(sqlite3* db,
                                             const std::vector<OtherCommit>& commits) const {
  std::map<std::string, std::vector<const OtherCommit*>> by_id;
  // The map holds pointers into `commits`, which outlives it, and keeps the commit order within
  // each id.
  for (const OtherCommit& commit : commits) by_id[commit.id].push_back(&commit);
  // Indexing creates an empty history for snippets that the server alone wrote, so they are
  // replayed as well.
  for (const auto& [id, saves] : shared_) by_id[id];
  SerialFigures figures;
  static const std::vector<SharedSave> no_saves;
  for (const auto& [id, history] : by_id) {
    auto saves = shared_.find(id);
    const std::string problem = replay(history, saves == shared_.end() ? no_saves : saves->second,
                                       stored_state(db, id), figures);
    // The outcome counts cover a snippet's saves up to its first break, since replay returns
    // there; they are complete when `explained` equals `snippets`.
    ++figures.snippets;
    if (problem.empty()) {
      ++figures.explained;
    } else {
      ADD_FAILURE() << "snippet " << id << " is not explained by one serial order: " << problem;
    }
  }
  return figures;
}

}  // namespace lumaket::testing
