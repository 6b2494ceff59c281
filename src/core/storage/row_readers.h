#ifndef LUMAKET_CORE_STORAGE_ROW_READERS_H_
#define LUMAKET_CORE_STORAGE_ROW_READERS_H_

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/records.h"

// The row conversions and strict reads that the library's statements and
// its snapshot share, so that both read rows, and word their warnings,
// identically.
namespace lumaket::storage {

// The current row of a statement whose first columns are the snippet column
// list, or the first column that does not convert ("column <name> at index
// <i>: <why>"); columns are tried in a fixed order, scope first. The whole
// replacement is checked; the snippet keeps at most its first
// `replacement_chars` characters.
Result<Snippet> convert_snippet(sqlite3_stmt* stmt,
                                std::size_t replacement_chars = std::string::npos);

// The same for BINDING_COLUMN_LIST; kind first.
Result<Binding> convert_binding(sqlite3_stmt* stmt);

// Every candidate category name (CATEGORY_NAMES_SQL), strictly: any row that is not text, or a
// failing step, fails the read with "failed to read category names: ...".
Result<std::vector<std::string>> read_category_names(sqlite3* db);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_ROW_READERS_H_
