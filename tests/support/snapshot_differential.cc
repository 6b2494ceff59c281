#include "support/snapshot_differential.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "mcp/tools/tools.h"
#include "support/log_capture.h"
#include "support/schema_changes.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace {

using namespace std::string_literals;

// Words of titles, phrases, binding values and queries: case variants in and
// outside ASCII, LIKE's wildcards and escape, NUL, and the noncharacters that
// SQLite's LIKE reads as U+FFFD.
const std::string WORDS[] = {
    "Untitled", "snippet", "SNIPPET", "Best", "regards", "caf\xC3\xA9", "CAF\xC3\x89", "Cafe",
    "100%", "100", "a_b", "axb", "C:\\temp", "\xC3\xA9", "\xC3\x89", "\xC3\x84rzte",
    "\xC3\xA4RZTE", ";sig", ";SIG", "x\0y"s, "\0"s, "\xEF\xBF\xBE", "\xEF\xBF\xBF",
    "\xEF\xBF\xBD", "50%_off", "back\\slash", "\xC3\x9F", "mail", "MAIL", "{{date}}", "e",
};

// Pieces only queries use: fragments, bare wildcards, NUL at either end.
const std::string QUERY_WORDS[] = {
    "caf", "CA", "%", "_", "\\", "\\%", "y", "E", "x\0"s, "\0y"s, "sig", "rzte", "untitled",
    "\xC3\xA4rz", "0%", "a\\_b", "%_", "snip", "\xEF\xBF\xBD", "\xEF\xBF\xBE",
};

const std::string SEPARATORS[] = {" ", "  ", "\t", "\n", "\xE3\x80\x80", " \xC2\xA0 "};

const std::string CATEGORIES[] = {
    "Personal", "personal", "PERSONAL", "Work", "WORK", " Work", "work", "Clinical", " clinical ",
    "", "\t", "\xC3\x84rzte", "\xC3\xA4RZTE", "travel", "Travel", "Email", "x\0y"s, "100%",
};

// The SQL text of `bytes` exactly, NUL and invalid UTF-8 included.
std::string text_literal(std::string_view bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string sql = "CAST(X'";
  for (const char c : bytes) {
    sql += HEX[static_cast<unsigned char>(c) >> 4];
    sql += HEX[static_cast<unsigned char>(c) & 15];
  }
  return sql + "' AS TEXT)";
}

std::string random_uuid(Choices& choices) {
  static const char HEX[] = "0123456789abcdef";
  // Now and then one of few ids that share all but their last two hex
  // digits, as sequential and namespaced ids do.
  if (choices.percent(25)) {
    return std::string("00000000-0000-4000-8000-0000000000") + HEX[choices.below(2)] +
           HEX[choices.below(16)];
  }
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += HEX[choices.below(16)];
  }
  return id;
}

std::string phrase(Choices& choices) {
  std::string text;
  const std::uint32_t words = choices.percent(10) ? 40 : 1 + choices.below(5);
  for (std::uint32_t i = 0; i < words; ++i) {
    if (i > 0) text += choices.percent(80) ? " " : "\n";
    text += choices.pick(WORDS);
  }
  return text;
}

// A text column's value: usually text, now and then a value that makes the
// row unreadable (a blob, text that is not UTF-8, a real).
std::string text_value(Choices& choices, const std::string& text) {
  switch (choices.below(40)) {
    case 0: return "X'41'";
    case 1: return "CAST(X'C328' AS TEXT)";
    case 2: return "1.5";
    default: return text_literal(text);
  }
}

std::string title(Choices& choices) {
  static const std::string TITLES[] = {"Untitled snippet", "untitled SNIPPET", "Untitled snippet",
                                       "", "A", "a", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"};
  return choices.percent(60) ? choices.pick(TITLES) : phrase(choices);
}

std::string snippet_id(Choices& choices, const std::string& uuid) {
  switch (choices.below(50)) {
    case 0: return text_literal("{" + uuid + "}");
    case 1: return text_literal("urn:uuid:" + uuid);
    case 2: return "'mailing'";
    case 3: return "NULL";
    case 4: return "X'00'";
    case 5: {
      std::string upper = uuid;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text_literal(upper);
    }
    default: return text_literal(uuid);
  }
}

// A binding row of the snippet stored with the id `owner_id` (SQL), whose
// UUID is `uuid`: now and then of another spelling of that UUID, which reads
// as the same id but is not the same text, or of no snippet at all.
std::string binding_sql(Choices& choices, const std::string& owner_id, const std::string& uuid) {
  static const std::string KINDS[] = {"'text'", "'text'", "'text'", "'shortcut'", "'Text'",
                                      "X'74'", "3"};
  static const std::string ENABLED[] = {"1", "1", "1", "0", "2", "'no'", "4294967296"};
  std::string value;
  switch (choices.below(12)) {
    case 0: value = "42"; break;
    case 1: value = "1.5"; break;
    case 2: value = "X'3B73C3A9'"; break;
    case 3: value = "CAST(X'3BC3' AS TEXT)"; break;
    default: value = text_literal(choices.pick(WORDS) + (choices.percent(50) ? "" : "x"));
  }
  std::string owner = owner_id;
  if (!choices.percent(85)) {
    owner = choices.percent(50) ? snippet_id(choices, uuid) : text_literal(random_uuid(choices));
  }
  const std::string id = choices.percent(95) ? text_literal(random_uuid(choices)) : "'bad'";
  return "INSERT OR IGNORE INTO bindings(id, snippet_id, kind, value, enabled) VALUES(" + id +
         ", " + owner + ", " + choices.pick(KINDS) + ", " + value + ", " + choices.pick(ENABLED) +
         ");\n";
}

std::string snippet_sql(Choices& choices) {
  static const std::string SCOPES[] = {"'personal'", "'personal'", "'shared'", "'enterprise'",
                                       "'Enterprise'", "'team'", "X'00'"};
  static const std::string ENABLED[] = {"1", "1", "1", "1", "0", "2", "4294967296", "'yes'"};
  static const std::string FAVORITE[] = {"0", "0", "0", "1", "2", "-1", "'x'", "0.5"};
  static const std::string NUMBER[] = {"1", "1", "1", "7", "1.5", "'x'"};
  const std::string uuid = random_uuid(choices);
  const std::string id = snippet_id(choices, uuid);
  std::string sql =
      "INSERT OR IGNORE INTO snippets(id, title, category, replacement, scope, enabled, favorite, "
      "version, updated_at) VALUES(" + id + ", " + text_value(choices, title(choices)) + ", " +
      text_value(choices, choices.pick(CATEGORIES)) + ", " + text_value(choices, phrase(choices)) +
      ", " + choices.pick(SCOPES) + ", " + choices.pick(ENABLED) + ", " + choices.pick(FAVORITE) +
      ", " + choices.pick(NUMBER) + ", " + choices.pick(NUMBER) + ");\n";
  const std::uint32_t bindings = choices.below(4);
  for (std::uint32_t i = 0; i < bindings; ++i) sql += binding_sql(choices, id, uuid);
  return sql;
}

// The rowid of a row picked by its place among the table's rows.
std::string some_row(Choices& choices, std::string_view table) {
  return "(SELECT rowid FROM " + std::string(table) + " ORDER BY rowid LIMIT 1 OFFSET " +
         std::to_string(choices.below(20)) + ")";
}

// How many words a query has: mostly a few; now and then about as many as
// the search statement can hold, on either side of SQLite's expression
// depth limit (which takes about 990), so that the snapshot's own statement
// for the rows SQL decides meets those limits too; in the tests, now and
// then far more. Preparing a statement of a thousand words costs about a
// tenth of a second, so the fuzzer makes such queries rarely.
std::uint32_t query_word_count(Choices& choices, QueryLengths lengths) {
  const bool tests = lengths == QueryLengths::any;
  if (tests && choices.percent(2)) return 1200;
  if (tests ? choices.percent(1) : choices.below(1000) == 0) return 985 + choices.below(12);
  return choices.below(5);
}

std::string query_text(Choices& choices, QueryLengths lengths) {
  std::string query = choices.percent(20) ? choices.pick(SEPARATORS) : "";
  const std::uint32_t words = query_word_count(choices, lengths);
  for (std::uint32_t i = 0; i < words; ++i) {
    if (i > 0) query += choices.pick(SEPARATORS);
    query += choices.percent(50) ? choices.pick(WORDS) : choices.pick(QUERY_WORDS);
  }
  if (choices.percent(1)) query += std::string(60000, '%');
  return query;
}

// What a CommitBetweenReads does next: the write to commit, and where.
struct PendingCommit {
  sqlite3* writer = nullptr;
  std::string sql;
};
PendingCommit pending_commit;

// Generated SQL may be refused in part (a value a constraint rejects); what
// was written is what both sides read.
void commit_write(sqlite3* writer, const std::string& sql) {
  sqlite3_exec(writer, ("BEGIN;" + sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr);
  if (sqlite3_get_autocommit(writer) == 0) sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
}

void commit_pending() {
  if (pending_commit.writer == nullptr) return;
  commit_write(std::exchange(pending_commit.writer, nullptr), pending_commit.sql);
}

int on_statement(unsigned, void*, void*, void* sql) {
  constexpr std::string_view NAMES = "SELECT name FROM categories UNION ALL";
  if (std::string_view(static_cast<const char*>(sql)).starts_with(NAMES)) commit_pending();
  return 0;
}

int trace_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

using AutoExtension = void (*)();

std::string outcome_line(const mcp::ToolOutcome& outcome) {
  return outcome ? outcome->compact() + "\n" + outcome->quoted_text()
                 : "error: " + outcome.error().message;
}

}  // namespace

std::uint32_t Choices::below(std::uint32_t n) {
  std::uint32_t value = 0;
  if (data_.size() >= 2) {
    value = static_cast<std::uint32_t>(data_[0]) | static_cast<std::uint32_t>(data_[1]) << 8;
    data_ = data_.subspan(2);
  } else {
    // splitmix64
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    value = static_cast<std::uint32_t>(z ^ (z >> 31));
  }
  return value % n;
}

std::string generated_rows_sql(Choices& choices, int snippets) {
  std::string sql;
  for (int i = 0; i < snippets; ++i) sql += snippet_sql(choices);
  const std::uint32_t categories = choices.below(4);
  for (std::uint32_t i = 0; i < categories; ++i) {
    sql += "INSERT OR IGNORE INTO categories(name) VALUES(" +
           text_value(choices, choices.pick(CATEGORIES)) + ");\n";
  }
  return sql;
}

std::string generated_rowid_columns_sql(Choices& choices) {
  static const std::string NAMES[] = {"rowid", "_rowid_", "oid", "ROWID", "Oid"};
  static const std::string VALUES[] = {
      "NULL", "7",
      // Distinct, and in another order than the row ids.
      "(SELECT count(*) FROM snippets s2 WHERE s2.id > snippets.id)"};
  std::string sql;
  bool taken[3] = {false, false, false};
  const std::uint32_t columns = 1 + choices.below(3);
  for (std::uint32_t i = 0; i < columns; ++i) {
    const std::uint32_t name = choices.below(5);
    if (std::exchange(taken[name % 3], true)) continue;
    sql += "ALTER TABLE snippets ADD COLUMN \"" + NAMES[name] + "\" INTEGER;\n";
    sql += "UPDATE snippets SET \"" + NAMES[name] + "\" = " + choices.pick(VALUES) + ";\n";
  }
  return sql;
}

std::string generated_write_sql(Choices& choices) {
  switch (choices.below(9)) {
    case 0: return "UPDATE snippets SET title = " + text_value(choices, title(choices)) +
                   " WHERE rowid = " + some_row(choices, "snippets") + ";";
    case 1: return "UPDATE snippets SET favorite = 1 - favorite WHERE rowid = " +
                   some_row(choices, "snippets") + ";";
    case 2: return "UPDATE snippets SET category = " + text_value(choices, choices.pick(CATEGORIES)) +
                   " WHERE rowid = " + some_row(choices, "snippets") + ";";
    case 3: return "DELETE FROM snippets WHERE rowid = " + some_row(choices, "snippets") + ";";
    case 4: return "UPDATE bindings SET enabled = 1 - enabled WHERE rowid = " +
                   some_row(choices, "bindings") + ";";
    case 5: return "DELETE FROM bindings WHERE rowid = " + some_row(choices, "bindings") + ";";
    case 6: return "DELETE FROM categories WHERE rowid = " + some_row(choices, "categories") + ";";
    default: return generated_rows_sql(choices, 1 + static_cast<int>(choices.below(3)));
  }
}

nlohmann::json generated_search_arguments(Choices& choices, QueryLengths lengths) {
  static const std::string CATEGORY_ARGUMENTS[] = {"work", " Work ", "", "  ", "personal",
                                                   "PERSONAL", "Clinical", "\xC3\xA4rzte",
                                                   "travel"};
  static const int LIMITS[] = {1, 2, 3, 5, 20, 100, 500};
  nlohmann::json arguments = nlohmann::json::object();
  if (!choices.percent(10)) arguments["query"] = query_text(choices, lengths);
  if (choices.percent(30)) arguments["category"] = choices.pick(CATEGORY_ARGUMENTS);
  if (choices.percent(50)) arguments["limit"] = choices.pick(LIMITS);
  return arguments;
}

CommitBetweenReads::CommitBetweenReads() {
  sqlite3_auto_extension(reinterpret_cast<AutoExtension>(trace_connection));
}

CommitBetweenReads::~CommitBetweenReads() {
  sqlite3_cancel_auto_extension(reinterpret_cast<AutoExtension>(trace_connection));
  pending_commit = {};
}

std::string compare_list_categories_across_commit(storage::SnippetLibrary& library,
                                                  sqlite3* writer, Choices& choices) {
  const nlohmann::json no_arguments = nlohmann::json::object();
  std::string differences;
  for (const bool from_snapshot : {true, false}) {
    library.set_read_path(comparison_path(false));
    const std::string before = run_tool(library, "list_categories", no_arguments);
    library.set_read_path(comparison_path(from_snapshot));
    pending_commit = {writer, generated_write_sql(choices)};
    const std::string across = run_tool(library, "list_categories", no_arguments);
    commit_pending();
    if (across != before) {
      differences += std::string(from_snapshot ? "snapshot" : "statements") +
                     " across a commit:\n" + across + "\nbefore the commit:\n" + before + "\n";
    }
  }
  library.set_read_path(comparison_path(true));
  return differences;
}

std::string run_tool(storage::SnippetLibrary& library, std::string_view tool,
                     const nlohmann::json& arguments) {
  LogCapture capture;
  const mcp::ToolOutcome outcome = tool == "list_categories"
                                       ? mcp::list_categories(library)
                                       : mcp::search_snippets(library, arguments);
  std::string text = outcome_line(outcome);
  for (const std::string& record : capture.messages()) text += "\n" + record;
  return text;
}

// None when the snapshot answered the one read between `before` and
// `after`, else why the statements did.
std::optional<storage::StatementsReason> why_statements_answered(
    const storage::SnapshotCounters& before, const storage::SnapshotCounters& after) {
  for (std::size_t i = 0; i < storage::STATEMENTS_REASONS; ++i) {
    if (after.statements[i] != before.statements[i]) return storage::StatementsReason(i);
  }
  return std::nullopt;
}

std::string compare_tool_call(storage::SnippetLibrary& library, std::string_view tool,
                              const nlohmann::json& arguments, sqlite3* schema) {
  library.set_read_path(comparison_path(true));
  const storage::SnapshotCounters before = library.snapshot_counters();
  const std::string from_snapshot = run_tool(library, tool, arguments);
  const std::optional<storage::StatementsReason> stepped_aside =
      why_statements_answered(before, library.snapshot_counters());
  library.set_read_path(comparison_path(false));
  const std::string from_statements = run_tool(library, tool, arguments);
  library.set_read_path(comparison_path(true));
  if (from_snapshot != from_statements) {
    return "snapshot:\n" + from_snapshot + "\nstatements:\n" + from_statements;
  }
  if (!stepped_aside) return "";
  const auto allowed = reasons_to_step_aside(schema, tool, arguments);
  if (std::ranges::find(allowed, *stepped_aside) != allowed.end()) return "";
  return "the statements answered (" + std::string(storage::reason_name(*stepped_aside)) +
         ") where the snapshot should have";
}

}  // namespace lumaket::testing
