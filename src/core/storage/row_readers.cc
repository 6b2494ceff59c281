// The row conversions and the strict category read that the statements and
// the snapshot share.
#include "core/storage/row_readers.h"

#include <string>
#include <utility>

#include "core/storage/read_sql.h"
#include "core/storage/statement.h"
#include "core/text.h"

namespace lumaket::storage {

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

Result<std::vector<std::string>> read_category_names(sqlite3* db) {
  auto stmt = prepare(db, CATEGORY_NAMES_SQL);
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

}  // namespace lumaket::storage
