#include <time.h>

#include "core/local_time.h"

namespace lumaket {

std::optional<std::chrono::year_month_day> local_date_of(
    std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  // localtime_r is not required to load the zone rules itself, so tzset
  // does; unlike localtime it shares no static buffer.
  tzset();
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumaket
