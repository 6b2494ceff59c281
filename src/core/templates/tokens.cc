// Work in progress: placeholder so that the tree links.
#include "core/templates/tokens.h"

namespace lumaket::templates {
std::vector<TemplateToken> parse_template(std::string_view) { return {}; }
std::optional<DateFormat> parse_date_format(std::string_view) { return std::nullopt; }
}  // namespace lumaket::templates
