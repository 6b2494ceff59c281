// Row conversion and the read operations over `snippets` and `bindings`.
#include <mutex>
#include <string>
#include <utility>

#include "core/storage/library.h"
#include "core/storage/records.h"
#include "core/storage/row_readers.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

constexpr int SNIPPET_COLUMNS = 9;

const std::string SELECT_SNIPPETS =
    "SELECT " + std::string(SNIPPET_COLUMN_LIST) + " FROM snippets";

const std::string SELECT_BINDINGS = "SELECT id, snippet_id, kind, value, enabled FROM bindings";

}  // namespace

// Columns are converted in a fixed order, scope first, so that the first
// failing column (the one a warning names) does not depend on the compiler.
Result<Snippet> convert_snippet(sqlite3_stmt* stmt, std::size_t replacement_chars) {
  Snippet s;
  auto scope = column_text(stmt, 4, "scope");
  if (!scope) return std::unexpected(std::move(scope.error()));
  s.scope = read_scope(*scope);
  auto id = column_uuid(stmt, 0, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  s.id = *id;
  auto title = column_text(stmt, 1, "title");
  if (!title) return std::unexpected(std::move(title.error()));
  s.title = std::move(*title);
  auto category = column_text(stmt, 2, "category");
  if (!category) return std::unexpected(std::move(category.error()));
  s.category = std::move(*category);
  auto replacement = column_text_view(stmt, 3, "replacement");
  if (!replacement) return std::unexpected(std::move(replacement.error()));
  std::string_view kept = *replacement;
  // Characters are never fewer than bytes: a limit at least the size keeps
  // all without counting.
  if (replacement_chars < kept.size()) kept = kept.substr(0, prefix_bytes(kept, replacement_chars));
  s.replacement = kept;
  auto enabled = column_flag(stmt, 5, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  s.enabled = *enabled;
  auto favorite = column_flag(stmt, 6, "favorite");
  if (!favorite) return std::unexpected(std::move(favorite.error()));
  s.favorite = *favorite;
  auto version = column_integer(stmt, 7, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  s.version = *version;
  auto updated_at = column_integer(stmt, 8, "updated_at");
  if (!updated_at) return std::unexpected(std::move(updated_at.error()));
  s.updated_at = *updated_at;
  return s;
}

Result<Binding> convert_binding(sqlite3_stmt* stmt) {
  Binding b;
  auto kind = column_text(stmt, 2, "kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  b.kind = std::move(*kind);
  auto id = column_uuid(stmt, 0, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  b.id = *id;
  auto snippet_id = column_uuid(stmt, 1, "snippet_id");
  if (!snippet_id) return std::unexpected(std::move(snippet_id.error()));
  b.snippet_id = *snippet_id;
  auto value = column_text(stmt, 3, "value");
  if (!value) return std::unexpected(std::move(value.error()));
  b.value = std::move(*value);
  auto enabled = column_flag(stmt, 4, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  b.enabled = *enabled;
  return b;
}

namespace {

Result<std::vector<Binding>> query_bindings(sqlite3* db, const std::string& sql,
                                            std::span<const std::string> params) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = bind_texts(db, stmt->get(), params);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return read_rows<Binding>(db, stmt->get(), "binding", convert_binding);
}

Result<std::optional<Snippet>> first_of(Result<std::vector<Snippet>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Snippet>();
  return std::optional<Snippet>(std::move(rows->front()));
}

}  // namespace

Result<std::vector<Snippet>> SnippetLibrary::query_snippets(std::string_view sql,
                                                            std::span<const std::string> params) {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stmt = prepare(*db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // A statement of another shape would read every row as damaged; that is
  // the caller's mistake, reported once instead of a warning per row.
  int columns = sqlite3_column_count(stmt->get());
  if (columns != SNIPPET_COLUMNS) {
    return fail("the snippet query yields " + std::to_string(columns) + " columns, not " +
                std::to_string(SNIPPET_COLUMNS));
  }
  auto bound = bind_texts(*db, stmt->get(), params);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return read_rows<Snippet>(*db, stmt->get(), "snippet",
                           [](sqlite3_stmt* row) { return convert_snippet(row); });
}

Result<std::vector<Snippet>> SnippetLibrary::list_snippets_by_statements() {
  return query_snippets(SELECT_SNIPPETS + std::string(LIST_ORDER), {});
}

Result<std::optional<Snippet>> SnippetLibrary::snippet_by_id(const Uuid& id) {
  // Exact text comparison with the canonical form: ids stored in another
  // form are listed but never found by id.
  const std::string params[] = {to_string(id)};
  return first_of(query_snippets(SELECT_SNIPPETS + " WHERE id = ?1", params));
}

Result<std::optional<Snippet>> SnippetLibrary::snippet_by_text_binding(std::string_view value) {
  const std::string params[] = {std::string(value)};
  return first_of(query_snippets(
      "SELECT " + snippet_column_list("s.") +
          " FROM snippets s JOIN bindings b ON b.snippet_id = s.id "
          "WHERE b.kind = 'text' AND b.value = ?1 AND b.enabled = 1 AND s.enabled = 1 LIMIT 1",
      params));
}

Result<std::vector<Binding>> SnippetLibrary::bindings_of(const Uuid& snippet_id) {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  const std::string params[] = {to_string(snippet_id)};
  return query_bindings(*db,
                        SELECT_BINDINGS +
                            " WHERE snippet_id = ?1 ORDER BY kind, value COLLATE NOCASE",
                        params);
}

Result<std::vector<Binding>> SnippetLibrary::all_bindings() {
  std::lock_guard lock(mutex_);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  return query_bindings(*db, std::string(ALL_BINDINGS_SQL), {});
}

}  // namespace lumaket::storage
