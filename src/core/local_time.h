#ifndef LUMAKET_CORE_LOCAL_TIME_H_
#define LUMAKET_CORE_LOCAL_TIME_H_

#include <chrono>
#include <ctime>
#include <optional>

namespace lumaket {

// The calendar date of `moment` in the machine's local time zone, with the
// zone's rules (daylight saving included) for that moment. None when the
// operating system cannot convert it. This is the only place that asks the
// operating system for local time.
std::optional<std::chrono::year_month_day> local_date_of(
    std::chrono::system_clock::time_point moment);

// The date part of a broken-down local time; none when it is not a real
// calendar date. Shared by the platform files behind local_date_of.
std::optional<std::chrono::year_month_day> date_of(const std::tm& local);

}  // namespace lumaket

#endif  // LUMAKET_CORE_LOCAL_TIME_H_
