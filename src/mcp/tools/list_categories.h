#ifndef LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_
#define LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/records.h"
#include "mcp/tool_outcome.h"

namespace lumaket::mcp {

// The list_categories result, {"categories": [...]}, written as the reply
// carries it. `names` as category_names gives them: names equal after full
// Unicode lower-casing merge into the first, the kept ones are ordered by
// that lower-cased key, clinical ones are left out, and each counts the
// `visible_categories` (of the snippets an assistant may see) that equal it
// ignoring ASCII case only (untrimmed). Written entry by entry, never held
// as one tree, and written from the names, which it holds, as the reply
// goes out. Names must be valid UTF-8. Pure; cannot fail.
ToolResult category_entries(std::shared_ptr<const std::vector<std::string>> names,
                            std::span<const std::string_view> visible_categories);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_
