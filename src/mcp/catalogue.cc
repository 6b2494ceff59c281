// Work in progress: placeholder so that the tree links.
#include "mcp/catalogue.h"

namespace lumaket::mcp {
nlohmann::json tool_catalogue(bool) { return nlohmann::json::array(); }
}  // namespace lumaket::mcp
