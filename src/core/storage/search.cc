// Search, category names and choice lists: the reads that serve one tool
// each.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/storage/library.h"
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

std::string search_conditions(std::size_t word_count) {
  std::string sql;
  for (std::size_t i = 1; i <= word_count; ++i) {
    std::string p = "?";
    p += std::to_string(i);
    if (i > 1) sql += " AND ";
    sql += "(s.title LIKE " + p + " ESCAPE '\\' OR s.category LIKE " + p +
           " ESCAPE '\\' OR s.replacement LIKE " + p +
           " ESCAPE '\\' OR EXISTS (SELECT 1 FROM bindings b WHERE b.snippet_id = s.id AND "
           "b.value LIKE " + p + " ESCAPE '\\'))";
  }
  return sql;
}

std::string search_statement(std::size_t word_count) {
  return "SELECT " + std::string(SNIPPET_COLUMN_LIST) + " FROM snippets s WHERE " +
         search_conditions(word_count) +
         " ORDER BY s.favorite DESC, s.category COLLATE NOCASE, s.title COLLATE NOCASE";
}

Result<std::vector<Snippet>> SnippetLibrary::find_snippets(std::string_view query) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string_view> words = split_words(query);
  if (words.empty()) return list_snippets();
  return query_snippets(search_statement(words.size()), like_patterns(words));
}

Result<std::vector<std::string>> read_category_names(sqlite3* db) {
  auto stmt = prepare(db,
                      "SELECT name FROM categories UNION ALL SELECT DISTINCT category FROM "
                      "snippets WHERE trim(category) <> '' AND category COLLATE NOCASE NOT IN "
                      "(SELECT name FROM categories)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Strict, unlike the other reads: a name left out would silently drop a
  // category from the list the user sees.
  std::vector<std::string> names;
  for (;;) {
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return names;
    if (rc != SQLITE_ROW) return fail("failed to read category names", sqlite_error(db));
    auto name = column_text(stmt->get(), 0, "name");
    if (!name) return fail("failed to read category names", std::move(name.error()));
    names.push_back(std::move(*name));
  }
}

Result<std::vector<std::string>> SnippetLibrary::category_names() {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  return read_category_names(*db);
}

Result<std::vector<ChoiceList>> SnippetLibrary::load_choice_lists() {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stmt = prepare(*db, "SELECT name, options FROM choice_lists ORDER BY name COLLATE NOCASE");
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
