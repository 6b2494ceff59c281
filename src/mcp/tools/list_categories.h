#ifndef LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_
#define LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage/records.h"

namespace lumaket::mcp {

// The `categories` array of list_categories. `names` as category_names gives
// them: names equal after full Unicode lower-casing merge into the first,
// the kept ones are ordered by that lower-cased key, clinical ones are left
// out, and each counts the `visible` snippets whose category equals it
// ignoring ASCII case only (untrimmed). Pure; cannot fail.
nlohmann::json category_entries(const std::vector<std::string>& names,
                                std::span<const storage::Snippet* const> visible);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_
