// Work in progress: placeholder so that the tree links.
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
ToolOutcome search_snippets(storage::SnippetLibrary&, const nlohmann::json&) { return std::unexpected(ToolError{"not implemented"}); }
}  // namespace lumaket::mcp
