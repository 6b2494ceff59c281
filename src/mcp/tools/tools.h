#ifndef LUMAKET_MCP_TOOLS_TOOLS_H_
#define LUMAKET_MCP_TOOLS_TOOLS_H_

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "mcp/tool_outcome.h"

// The tool handlers. Each takes the `arguments` object (always an object)
// and never returns an RpcError or ends the process.
namespace lumaket::mcp {

ToolOutcome get_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments);
ToolOutcome search_snippets(storage::SnippetLibrary& library, const nlohmann::json& arguments);
ToolOutcome list_categories(storage::SnippetLibrary& library);
ToolOutcome render_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments);
// Creates a personal snippet, or updates the one `id` names, keeping every
// field left out; a left-out binding keeps the snippet's first enabled text
// binding (bindings of other kinds are the desktop application's and are
// never re-saved as text).
ToolOutcome save_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOLS_TOOLS_H_
