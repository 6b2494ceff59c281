#ifndef LUMAKET_MCP_HANDSHAKE_H_
#define LUMAKET_MCP_HANDSHAKE_H_

#include <string_view>

#include <nlohmann/json.hpp>

namespace lumaket::mcp {

inline constexpr std::string_view SERVER_VERSION = "1.0.0";

// The result of `initialize` for the request's `params` (null when absent):
// the client's protocol version when it is one we speak, else the newest.
// Cannot fail.
nlohmann::json initialize_result(const nlohmann::json& params);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_HANDSHAKE_H_
