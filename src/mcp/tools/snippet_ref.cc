// Work in progress: placeholder so that the tree links.
#include "mcp/tools/snippet_ref.h"

namespace lumaket::mcp {
std::expected<ResolvedSnippet, ToolError> resolve_snippet_ref(storage::SnippetLibrary&, const nlohmann::json&) { return std::unexpected(ToolError{"not implemented"}); }
bool is_clinical_category(std::string_view) { return false; }
bool is_assistant_visible(const storage::Snippet&) { return true; }
nlohmann::json snippet_summary(const storage::Snippet&, const std::optional<std::string>&) { return nlohmann::json::object(); }
}  // namespace lumaket::mcp
