#ifndef LUMAKET_MCP_DISPATCH_H_
#define LUMAKET_MCP_DISPATCH_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "mcp/reply_line.h"

// One JSON-RPC message in, its reply out: the envelope checks and the routing
// of a request to the handshake, the catalogue or the tool call. Knows nothing
// of lines or streams (transport.h) and nothing of snippets.
namespace lumaket::mcp {

// The reply to one line (not trimmed, no line feed) as the stdio loop
// writes it: compact JSON, without the line feed, made in full before it is
// written. A line that is not JSON
// gets error -32700 and one that is not an object -32600, both with id
// null; a message without a string `method` (a client's reply) or without an
// `id` (a notification) gets none; a request gets its method's result or
// error with its own id, an unknown method -32601.
//
// When memory runs out while the line is answered: a tools/call of a tool
// that only reads is answered once more, if the library held a snapshot,
// with it freed, through the statements; failing that, a tools/call gets
// the reading tools' storage failure as its result, and any other request
// error -32603 "Internal error: out of memory". Throws std::bad_alloc only
// when even that reply cannot be built.
std::optional<ReplyLine> reply_to(std::string_view line, storage::SnippetLibrary& library,
                                  bool allow_writes);

// The same reply as one text (which reply_to never builds, so that a large
// result is not held twice).
std::optional<std::string> reply_line(std::string_view line, storage::SnippetLibrary& library,
                                      bool allow_writes);

// The same reply as a value: reply_line's line, read back.
std::optional<nlohmann::json> handle_message(std::string_view line,
                                             storage::SnippetLibrary& library,
                                             bool allow_writes);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_DISPATCH_H_
