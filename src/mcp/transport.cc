// Work in progress: placeholder so that the tree links.
#include "mcp/transport.h"

namespace lumaket::mcp {
std::optional<nlohmann::json> handle_message(std::string_view, storage::SnippetLibrary&, bool) { return std::nullopt; }
Result<void> serve_stdio(std::FILE*, std::FILE*, storage::SnippetLibrary&, bool) { return {}; }
}  // namespace lumaket::mcp
