// Work in progress: placeholder so that the tree links.
#include "core/identifier_guard/identifier_guard.h"

namespace lumaket::identifier_guard {
std::vector<IdentifierFinding> find_identifiers(std::string_view) { return {}; }
std::string identifier_message(std::string_view, const std::vector<IdentifierFinding>&) { return {}; }
}  // namespace lumaket::identifier_guard
