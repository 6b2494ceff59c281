#ifndef LUMAKET_MCP_TOOL_CALL_H_
#define LUMAKET_MCP_TOOL_CALL_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/storage/library.h"
#include "mcp/rpc_error.h"

namespace lumaket::mcp {

// The tool a tools/call's params name (their "name", when it is a string),
// or none.
std::optional<std::string_view> tool_named(const nlohmann::json& params);

// The result of a call of `tool` that ran out of memory, as compact text:
// the reading tools' storage failure, "Lumaket could not read its library",
// logged (at ERROR) with the cause.
std::string out_of_memory_result(std::string_view tool);

// tools/call: checks `name` and `arguments`, logs the call, runs the handler
// and appends its outcome to `reply` as the MCP tool result written as
// compact JSON (structuredContent plus its indented text, or isError with
// the message). RpcError -32602 for a call that cannot be dispatched;
// `reply` is then unchanged.
Expected<void, RpcError> call_tool(const nlohmann::json& params, storage::SnippetLibrary& library,
                                   bool allow_writes, std::string& reply);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TOOL_CALL_H_
