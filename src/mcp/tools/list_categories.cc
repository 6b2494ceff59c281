// Work in progress: placeholder so that the tree links.
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
ToolOutcome list_categories(storage::SnippetLibrary&) { return std::unexpected(ToolError{"not implemented"}); }
}  // namespace lumaket::mcp
