// Work in progress: placeholder so that the tree links.
#include "core/json_reader.h"

namespace lumaket {
Result<nlohmann::json> read_json(std::string_view) { return fail("not implemented"); }
}  // namespace lumaket
