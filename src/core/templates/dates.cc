// Work in progress: placeholder so that the tree links.
#include "core/templates/dates.h"

namespace lumaket::templates {
CalendarDate local_today() { return CalendarDate{}; }
std::string format_date(CalendarDate, DateFormat) { return {}; }
std::optional<CalendarDate> parse_answer_date(std::string_view) { return std::nullopt; }
}  // namespace lumaket::templates
