// Work in progress: placeholder so that the tree links.
#include "core/json_writer.h"

namespace lumaket {
std::string write_compact(const nlohmann::json& value) { return value.dump(); }
std::string write_indented(const nlohmann::json& value) { return value.dump(2); }
}  // namespace lumaket
