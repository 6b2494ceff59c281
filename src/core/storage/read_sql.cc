// The reads' SQL, put together from the fragments each is written in once.
#include "core/storage/read_sql.h"

namespace lumaket::storage {
namespace {

// The leading space lets the clause follow a FROM or a WHERE directly. NOCASE applies to `value`
// alone, and values equal but for ASCII case have no fixed order among themselves.
constexpr std::string_view BINDING_ORDER = " ORDER BY kind, value COLLATE NOCASE";

std::string select_bindings() {
  return "SELECT " + std::string(BINDING_COLUMN_LIST) + " FROM bindings";
}

}  // namespace

// `alias` is pasted in as it stands, so it must bring its own dot: "s." gives "s.favorite DESC".
std::string list_order(std::string_view alias) {
  const std::string a(alias);
  return " ORDER BY " + a + "favorite DESC, " + a + "category COLLATE NOCASE, " + a +
         "title COLLATE NOCASE";
}

std::string select_snippets() {
  return "SELECT " + std::string(SNIPPET_COLUMN_LIST) + " FROM snippets";
}

std::string list_snippets_sql() { return select_snippets() + list_order(); }

// Both tables have `id` and `enabled`, so every column is qualified. `enabled = 1` is exact: a
// stored 2 does not match, although reading a row counts it as enabled.
std::string snippet_by_text_binding_sql() {
  return "SELECT " + snippet_column_list("s.") +
         " FROM snippets s JOIN bindings b ON b.snippet_id = s.id "
         "WHERE b.kind = 'text' AND b.value = ?1 AND b.enabled = 1 AND s.enabled = 1 LIMIT 1";
}

std::string bindings_of_sql() {
  return select_bindings() + " WHERE snippet_id = ?1" + std::string(BINDING_ORDER);
}

std::string all_bindings_sql() { return select_bindings() + std::string(BINDING_ORDER); }

}  // namespace lumaket::storage
