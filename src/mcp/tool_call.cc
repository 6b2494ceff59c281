// Work in progress: placeholder so that the tree links.
#include "mcp/tool_call.h"

namespace lumaket::mcp {
std::expected<std::optional<std::string>, ToolError> optional_text_argument(const nlohmann::json&, std::string_view) { return std::nullopt; }
std::expected<std::optional<bool>, ToolError> optional_flag_argument(const nlohmann::json&, std::string_view) { return std::nullopt; }
ToolError storage_failure(const Error&) { return ToolError{"Lumaket could not read its library"}; }
std::expected<nlohmann::json, RpcError> call_tool(const nlohmann::json&, storage::SnippetLibrary&, bool) { return std::unexpected(RpcError{-32602, "not implemented"}); }
}  // namespace lumaket::mcp
