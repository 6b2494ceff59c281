#ifndef LUMAKET_MCP_TOOLS_SNIPPET_REF_H_
#define LUMAKET_MCP_TOOLS_SNIPPET_REF_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "mcp/tool_call.h"

namespace lumaket::mcp {

struct ResolvedSnippet {
  storage::Snippet snippet;
  std::optional<std::string> binding;  // first_enabled_binding of its bindings
  std::vector<storage::Binding> bindings;  // every kind, in bindings_of order
};

// Resolves `id` (wins when given, even empty) or `binding` from `arguments`
// to a snippet assistants may see. Errors: the argument readers' messages,
// "Give either id or binding", "<id> is not a snippet id", "No snippet
// matches" (missing and hidden alike), and storage_failure.
std::expected<ResolvedSnippet, ToolError> resolve_snippet_ref(
    storage::SnippetLibrary& library, const nlohmann::json& arguments);

// Trimmed, "clinical" ignoring ASCII case.
bool is_clinical_category(std::string_view category);

// Enabled, not enterprise, not in a clinical category.
bool is_assistant_visible(const storage::Snippet& snippet);

// The SnippetSummary object: binding, category, enabled, favorite, id,
// preview (120 characters, then "…"), readOnly, scope, title.
nlohmann::json snippet_summary(const storage::Snippet& snippet,
                               const std::optional<std::string>& binding);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOLS_SNIPPET_REF_H_
