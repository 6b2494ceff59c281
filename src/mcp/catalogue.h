#ifndef LUMAKET_MCP_CATALOGUE_H_
#define LUMAKET_MCP_CATALOGUE_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "mcp/tool_outcome.h"

// The tools the server offers, in one table: each tool's name, its handler,
// whether it only reads the library, and how tools/list describes it. The
// catalogue, the tools/call dispatch and the rule for answering a call again
// after memory ran out all read it.
namespace lumaket::mcp {

// A tool handler: the library and the call's arguments (always an object).
// Never returns an RpcError and never ends the process.
using ToolHandler = ToolOutcome (*)(storage::SnippetLibrary& library,
                                    const nlohmann::json& arguments);

struct Tool {
  std::string_view name;
  ToolHandler run;
  // Only reads the library: offered without write access, and a call that
  // is answered twice changes nothing.
  bool read_only;
};

// The tool named exactly `name` (byte for byte) if it is offered: a tool
// that writes only with `allow_writes`. nullptr for any other name, so that
// a tool not offered is exactly as unknown as one that does not exist.
const Tool* offered_tool(std::string_view name, bool allow_writes);

// The tools/list array: the offered tools in table order (the four reading
// tools, then save_snippet when `allow_writes`), each with its annotations
// from whether it only reads. The same flag always gives the same value.
nlohmann::json tool_catalogue(bool allow_writes);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_CATALOGUE_H_
