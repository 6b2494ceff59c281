#ifndef LUMAKET_CORE_STORAGE_READ_SQL_H_
#define LUMAKET_CORE_STORAGE_READ_SQL_H_

#include <string>
#include <string_view>

#include "core/storage/records.h"

// The SQL of the library's reads, each fragment written once: the
// statements, the snapshot's reading of the same rows and the benchmark's
// SQL floor all build on these, so that every one of them runs the very
// same SQL.
namespace lumaket::storage {

constexpr int count_columns(std::string_view column_list) {
  int count = 1;
  for (const char c : column_list) count += c == ',' ? 1 : 0;
  return count;
}

// The number of columns in SNIPPET_COLUMN_LIST: a statement that selects
// something after them has it at this index.
inline constexpr int SNIPPET_COLUMN_COUNT = count_columns(SNIPPET_COLUMN_LIST);

// The binding columns in the order convert_binding reads them.
inline constexpr std::string_view BINDING_COLUMN_LIST = "id, snippet_id, kind, value, enabled";

// Every candidate category name: the names of `categories`, then the
// distinct non-blank snippet categories not among them (ASCII case ignored).
inline constexpr std::string_view CATEGORY_NAMES_SQL =
    "SELECT name FROM categories UNION ALL SELECT DISTINCT category FROM snippets WHERE "
    "trim(category) <> '' AND category COLLATE NOCASE NOT IN (SELECT name FROM categories)";

// Every choice list, by name ignoring ASCII case.
inline constexpr std::string_view CHOICE_LISTS_SQL =
    "SELECT name, options FROM choice_lists ORDER BY name COLLATE NOCASE";

// The list order: favourites first, then category, then title, both
// ignoring ASCII case; `alias` (such as "s.") prefixes each column.
std::string list_order(std::string_view alias = "");

// "SELECT <snippet columns> FROM snippets", to be followed by a condition
// or an order.
std::string select_snippets();

// Every snippet in list order.
std::string list_snippets_sql();

// The one snippet that an enabled text binding with the value ?1 expands,
// when the snippet is enabled too.
std::string snippet_by_text_binding_sql();

// The bindings of the snippet whose id is ?1, by kind, then value ignoring
// ASCII case.
std::string bindings_of_sql();

// Every binding, by kind, then value ignoring ASCII case.
std::string all_bindings_sql();

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_READ_SQL_H_
