// Search, category names and choice lists: the reads that serve one tool
// each.
#include <string>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/storage/library.h"
#include "core/storage/read_sql.h"
#include "core/storage/row_readers.h"
#include "core/storage/search_statement.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

struct StoredChoiceList {
  std::string name;
  std::string options;
};

Result<StoredChoiceList> convert_choice_list(sqlite3_stmt* stmt) {
  auto name = column_text(stmt, 0, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto options = column_text(stmt, 1, "options");
  if (!options) return std::unexpected(std::move(options.error()));
  return StoredChoiceList{std::move(*name), std::move(*options)};
}

Result<std::vector<std::string>> parse_options(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_array()) return fail("expected an array of strings");
  std::vector<std::string> options;
  options.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string()) return fail("expected an array of strings");
    options.push_back(element.get<std::string>());
  }
  return options;
}

}  // namespace

std::string like_pattern(std::string_view word) {
  std::string pattern = "%";
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

std::vector<std::string> like_patterns(std::span<const std::string_view> words) {
  std::vector<std::string> patterns;
  patterns.reserve(words.size());
  for (const std::string_view word : words) patterns.push_back(like_pattern(word));
  return patterns;
}

namespace {

// The places a word is searched for. The snapshot folds the same fields
// into its search text (SnapshotBuilder::add_search_text in
// snapshot_load.cc); the differential test (tests/support/
// snapshot_differential.cc) keeps the two equal.
std::string condition_group(std::size_t i) {
  const std::string p = "?" + std::to_string(i);
  return "(s.title LIKE " + p + " ESCAPE '\\' OR s.category LIKE " + p +
         " ESCAPE '\\' OR s.replacement LIKE " + p +
         " ESCAPE '\\' OR EXISTS (SELECT 1 FROM bindings b WHERE b.snippet_id = s.id AND "
         "b.value LIKE " + p + " ESCAPE '\\'))";
}

void append_balanced(std::string& sql, std::size_t first, std::size_t last) {
  if (first == last) {
    sql += condition_group(first);
    return;
  }
  const std::size_t middle = first + (last - first) / 2;
  sql += '(';
  append_balanced(sql, first, middle);
  sql += " AND ";
  append_balanced(sql, middle + 1, last);
  sql += ')';
}

constexpr std::string_view STATEMENT_HEAD = "SELECT ";
constexpr std::string_view STATEMENT_FROM = " FROM snippets s WHERE ";
// The list order, for the alias "s".
const std::string& statement_order() {
  static const std::string order = list_order("s.");
  return order;
}

// SQLite's own "statement too long": the connection's length limit is
// lowered for a moment below a statement of a few bytes, so that SQLite
// refuses it with its own words and no long statement need exist.
Error statement_too_long(sqlite3* db) {
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1);
  auto refused = prepare(db, "SELECT 1");
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, limit);
  if (!refused) return std::move(refused.error());
  return Error("statement too long");
}

}  // namespace

std::string search_conditions(std::size_t word_count) {
  std::string sql;
  for (std::size_t i = 1; i <= word_count; ++i) {
    if (i > 1) sql += " AND ";
    sql += condition_group(i);
  }
  return sql;
}

std::string balanced_search_conditions(std::size_t word_count) {
  std::string sql;
  if (word_count > 0) append_balanced(sql, 1, word_count);
  return sql;
}

std::string search_statement(std::size_t word_count) {
  return std::string(STATEMENT_HEAD) + std::string(SNIPPET_COLUMN_LIST) +
         std::string(STATEMENT_FROM) + search_conditions(word_count) + statement_order();
}

std::size_t search_statement_length(std::size_t word_count) {
  std::size_t length = STATEMENT_HEAD.size() + SNIPPET_COLUMN_LIST.size() +
                       STATEMENT_FROM.size() + statement_order().size();
  if (word_count == 0) return length;
  // Every group is the first one's length plus four more characters per
  // further digit of its number; " AND " joins them.
  const std::size_t group = condition_group(1).size();
  length += word_count * group + (word_count - 1) * std::string_view(" AND ").size();
  for (std::size_t from = 10; from <= word_count; from *= 10) {
    length += 4 * (word_count - from + 1);
    if (from > word_count / 10) break;
  }
  return length;
}

std::size_t search_word_ceiling(sqlite3* db) {
  const int depth = sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, -1);
  const int parameters = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // Each group adds a level to the chain of ANDs and a parameter, so one
  // group past either limit is past it for certain. A depth limit of 0 means
  // none.
  std::size_t ceiling = static_cast<std::size_t>(parameters) + 1;
  if (depth > 0) ceiling = std::min(ceiling, static_cast<std::size_t>(depth) + 1);
  return ceiling;
}

std::optional<Error> search_statement_refusal(sqlite3* db, std::size_t word_count) {
  const auto limit = static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, -1));
  if (search_statement_length(word_count) > limit) return statement_too_long(db);
  // Identical to the whole statement up to the group where SQLite stops.
  auto prefix = prepare(db, search_statement(std::min(word_count, search_word_ceiling(db))));
  if (!prefix) return std::move(prefix.error());
  return std::nullopt;
}

Result<std::vector<Snippet>> SnippetLibrary::find_snippets_by_statements(std::string_view query) {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  const std::size_t ceiling = search_word_ceiling(*db);
  std::vector<std::string_view> words = split_words(query, ceiling + 1);
  if (words.empty()) return list_snippets_by_statements();
  if (words.size() > ceiling) {
    // A query this long is refused by SQLite whatever its words: only how
    // many there are matters, and only as much statement is built as SQLite
    // reads.
    auto refused = search_statement_refusal(*db, count_words(query));
    if (refused) return std::unexpected(std::move(*refused));
    words = split_words(query);
  }
  return query_snippets(search_statement(words.size()), like_patterns(words));
}

Result<std::vector<std::string>> SnippetLibrary::category_names_by_statements() {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_category_names(*db);
}

Result<std::vector<ChoiceList>> SnippetLibrary::load_choice_lists() {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stmt = prepare(*db, CHOICE_LISTS_SQL);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto rows = read_rows<StoredChoiceList>(*db, stmt->get(), "choice list",
                                          convert_choice_list);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ChoiceList> lists;
  lists.reserve(rows->size());
  for (auto& row : *rows) {
    auto options = parse_options(row.options);
    if (!options) {
      log(LogLevel::Warn, LOG_TARGET_STORAGE,
          "skipping choice list " + row.name + ": " + options.error().chain());
      continue;
    }
    lists.push_back(ChoiceList{std::move(row.name), std::move(*options)});
  }
  return lists;
}

}  // namespace lumaket::storage
