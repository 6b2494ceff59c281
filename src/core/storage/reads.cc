// The read operations over `snippets` and `bindings`.
#include <string>
#include <utility>

#include "core/storage/library.h"
#include "core/storage/read_sql.h"
#include "core/storage/records.h"
#include "core/storage/row_readers.h"
#include "core/storage/statement.h"

namespace lumaket::storage {
namespace {

// Runs on a connection the caller got and holds: unlike query_snippets it takes no Hold itself.
// `sql` must select BINDING_COLUMN_LIST in that order, since convert_binding reads by position and
// the column count is not checked here.
Result<std::vector<Binding>> query_bindings(sqlite3* db, const std::string& sql,
                                            std::span<const std::string> params) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = bind_texts(db, stmt->get(), params);
  if (!bound) return std::unexpected(std::move(bound.error()));
  return read_rows<Binding>(db, stmt->get(), "binding", convert_binding);
}

// Turns a list read into a lookup: an error passes through, no rows is a success holding nullopt,
// and rows after the first are dropped.
Result<std::optional<Snippet>> first_of(Result<std::vector<Snippet>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Snippet>();
  return std::optional<Snippet>(std::move(rows->front()));
}

}  // namespace

Result<std::vector<Snippet>> SnippetLibrary::query_snippets(std::string_view sql,
                                                            std::span<const std::string> params) {
  // Declared before `stmt`, so destroyed after it: the hold covers the statement's whole life, on
  // the early returns too.
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  auto stmt = prepare(*db, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // A statement of another shape would read every row as damaged; that is
  // the caller's mistake, reported once instead of a warning per row.
  int columns = sqlite3_column_count(stmt->get());
  // SNIPPET_COLUMN_LIST has eight commas, so nine columns are expected; a query that selects a
  // tenth is refused as well.
  if (columns != SNIPPET_COLUMN_COUNT) {
    return fail("the snippet query yields " + std::to_string(columns) + " columns, not " +
                std::to_string(SNIPPET_COLUMN_COUNT));
  }
  auto bound = bind_texts(*db, stmt->get(), params);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // The lambda supplies convert_snippet's default for `replacement_chars`, which a plain function
  // pointer would not carry; convert_binding has no such parameter and is passed directly.
  return read_rows<Snippet>(*db, stmt->get(), "snippet",
                           [](sqlite3_stmt* row) { return convert_snippet(row); });
}

Result<std::vector<Snippet>> SnippetLibrary::list_snippets_by_statements() {
  return query_snippets(list_snippets_sql(), {});
}

Result<std::optional<Snippet>> SnippetLibrary::snippet_by_id(const Uuid& id) {
  // Exact text comparison with the canonical form: ids stored in another
  // form are listed but never found by id.
  const std::string params[] = {to_string(id)};
  // `params` is a named array because the span only points at it; it outlives the call, which
  // returns the rows by value.
  return first_of(query_snippets(select_snippets() + " WHERE id = ?1", params));
}

Result<std::optional<Snippet>> SnippetLibrary::snippet_by_text_binding(std::string_view value) {
  const std::string params[] = {std::string(value)};
  return first_of(query_snippets(snippet_by_text_binding_sql(), params));
}

// Does not check that the snippet exists. The order set by the SQL matters to
// first_enabled_binding, which takes the first enabled one it meets.
Result<std::vector<Binding>> SnippetLibrary::bindings_of(const Uuid& snippet_id) {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  const std::string params[] = {to_string(snippet_id)};
  return query_bindings(*db, bindings_of_sql(), params);
}

Result<std::vector<Binding>> SnippetLibrary::all_bindings() {
  Hold hold(*this);
  auto db = connection();
  if (!db) return std::unexpected(std::move(db.error()));
  return query_bindings(*db, all_bindings_sql(), {});
}

}  // namespace lumaket::storage
