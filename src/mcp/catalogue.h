#ifndef LUMAKET_MCP_CATALOGUE_H_
#define LUMAKET_MCP_CATALOGUE_H_

#include <nlohmann/json.hpp>

namespace lumaket::mcp {

// The tools/list array: the four reading tools, then save_snippet when
// `allow_writes`. The same flag always gives the same value.
nlohmann::json tool_catalogue(bool allow_writes);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_CATALOGUE_H_
