#ifndef LUMAKET_MCP_RPC_ERROR_H_
#define LUMAKET_MCP_RPC_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lumaket::mcp {

// The only JSON-RPC error codes the server sends.
inline constexpr std::int64_t RPC_PARSE_ERROR = -32700;       // the line is not JSON
inline constexpr std::int64_t RPC_INVALID_REQUEST = -32600;   // the JSON is not an object
inline constexpr std::int64_t RPC_METHOD_NOT_FOUND = -32601;  // not one of the four methods
inline constexpr std::int64_t RPC_INVALID_PARAMS = -32602;    // a tools/call that cannot run
// Memory ran out while a request other than a tool call was answered.
inline constexpr std::int64_t RPC_INTERNAL_ERROR = -32603;
inline constexpr std::string_view OUT_OF_MEMORY_MESSAGE = "Internal error: out of memory";

// A JSON-RPC error sent in place of a result: one of the codes above and a
// message for the client; never a `data` member.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_RPC_ERROR_H_
