#ifndef LUMAKET_MCP_TRANSPORT_H_
#define LUMAKET_MCP_TRANSPORT_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/storage/library.h"

namespace lumaket::mcp {

// A JSON-RPC error sent in place of a result. Codes: -32700, -32600, -32601,
// -32602; never a `data` member.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

// Handles one line (not trimmed, no line feed): the JSON-RPC reply, or none
// for notifications and for messages without a string `method`.
std::optional<nlohmann::json> handle_message(std::string_view line,
                                             storage::SnippetLibrary& library,
                                             bool allow_writes);

// The same reply as compact text, exactly write_compact(*handle_message(..)),
// as serve_stdio writes it (without the line feed).
std::optional<std::string> reply_line(std::string_view line, storage::SnippetLibrary& library,
                                      bool allow_writes);

// Reads JSON-RPC messages, one per line of any length, from `in` and writes
// each reply as one compact line to `out`, flushed before the next line is
// read. Both streams stay locked for the whole loop. `in` is read through
// its file descriptor, taking whatever each read returns, so nothing may
// have been read through `in` before. A line feed ends a line (one carriage
// return before it is dropped); a last line without one still counts; blank
// lines are skipped. Returns normally at end of input (also a closed pipe
// or no input descriptor at all); fails with "stdio transport failed"
// wrapping "stream did not contain valid UTF-8" or the operating system's
// read or write error.
Result<void> serve_stdio(std::FILE* in, std::FILE* out,
                         storage::SnippetLibrary& library, bool allow_writes);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_TRANSPORT_H_
