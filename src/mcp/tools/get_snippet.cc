#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {

ToolOutcome get_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments) {
  auto resolved = resolve_snippet_ref(library, arguments);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  nlohmann::json result = snippet_summary(resolved->snippet, resolved->binding);
  // Moved, not copied: a phrase may be tens of megabytes.
  result["phrase"] = std::move(resolved->snippet.replacement);
  return tool_result(std::move(result));
}

}  // namespace lumaket::mcp
