#ifndef LUMAKET_MCP_TOOLS_SNIPPET_REF_H_
#define LUMAKET_MCP_TOOLS_SNIPPET_REF_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "core/uuid.h"
#include "mcp/tool_outcome.h"

namespace lumaket::mcp {

struct ResolvedSnippet {
  storage::Snippet snippet;
  std::optional<std::string> binding;  // first_enabled_binding of its bindings
  std::vector<storage::Binding> bindings;  // every kind, in bindings_of order
};

// What names a snippet: exactly one of the two is set.
struct SnippetRef {
  std::optional<Uuid> id;              // `id` given (it wins, even when empty)
  std::optional<std::string> binding;  // else `binding`, trimmed
};

// Reads `id` and `binding` from `arguments` without touching the library.
// Errors: the argument readers' messages (both types are checked, id first),
// "<id> is not a snippet id", "Give either id or binding".
Expected<SnippetRef, ToolError> read_snippet_ref(const nlohmann::json& arguments);

// The snippet `ref` names, when assistants may see it. Errors: "No snippet
// matches" (missing and hidden alike) and storage_failure.
Expected<ResolvedSnippet, ToolError> resolve_snippet_ref(storage::SnippetLibrary& library,
                                                         const SnippetRef& ref);

// read_snippet_ref, then resolve_snippet_ref.
Expected<ResolvedSnippet, ToolError> resolve_snippet_ref(
    storage::SnippetLibrary& library, const nlohmann::json& arguments);

// Trimmed, "clinical" ignoring ASCII case.
bool is_clinical_category(std::string_view category);

// Enabled, not enterprise, not in a clinical category.
bool is_assistant_visible(const storage::SnippetView& snippet);

// The SnippetSummary object: binding, category, enabled, favorite, id,
// preview (120 characters, then "…"), readOnly, scope, title.
nlohmann::json snippet_summary(const storage::SnippetView& snippet,
                               const std::optional<std::string>& binding);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOLS_SNIPPET_REF_H_
