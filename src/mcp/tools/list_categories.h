#ifndef LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_
#define LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/records.h"
#include "mcp/tool_outcome.h"

namespace lumaket::mcp {

// Snippets of one category: the category as stored, and how many.
struct CategoryCount {
  std::string_view category;
  std::int64_t count;
};

// The list_categories result, {"categories": [...]}, written as the reply
// carries it. `names` as category_names gives them: names equal after full
// Unicode lower-casing merge into the first, the kept ones are ordered by
// that lower-cased key, clinical ones are left out, and each counts the
// `visible` snippets (those an assistant may see, given as categories with
// their numbers of snippets, a category perhaps more than once) whose
// category equals it ignoring ASCII case only (untrimmed). Written entry by
// entry, never held as one tree, and written from the names, which it
// holds, as the reply goes out. Names must be valid UTF-8. Pure; cannot
// fail.
ToolResult category_entries(std::shared_ptr<const std::vector<std::string>> names,
                            std::vector<CategoryCount> visible);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOLS_LIST_CATEGORIES_H_
