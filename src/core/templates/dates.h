#ifndef LUMAKET_CORE_TEMPLATES_DATES_H_
#define LUMAKET_CORE_TEMPLATES_DATES_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/templates/tokens.h"

namespace lumaket::templates {

// A proleptic Gregorian calendar date; always valid where this module makes
// one.
using CalendarDate = std::chrono::year_month_day;

// Today in the machine's local time zone, daylight saving included. Falls
// back to the UTC date when the zone cannot be read.
CalendarDate local_today();

// The date in `format`, with English month and weekday names whatever the
// locale: 03/05/2024, 2024-03-05, 05/03/2024, March 5, 2024, Mar 5, 2024,
// Tuesday, March 5, 2024. A year is written with at least four digits and,
// when negative, a leading minus sign (-0005). `date` must be valid.
std::string format_date(CalendarDate date, DateFormat format);

// Reads an answer as YYYY-MM-DD after trimming: a year of one to four digits
// or a signed year, one- or two-digit month and day, blanks allowed before
// each number, nothing after the day, and a real calendar date. None
// otherwise.
std::optional<CalendarDate> parse_answer_date(std::string_view text);

}  // namespace lumaket::templates

#endif  // LUMAKET_CORE_TEMPLATES_DATES_H_
