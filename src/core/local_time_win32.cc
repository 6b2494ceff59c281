#include <time.h>

#include "core/local_time.h"

namespace lumaket {

std::optional<std::chrono::year_month_day> local_date_of(
    std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  // localtime_s takes the zone from TZ when it is set, else from Windows'
  // settings; _tzset reads them afresh. Unlike localtime it shares no static
  // buffer.
  _tzset();
  std::tm local{};
  if (localtime_s(&local, &seconds) != 0) return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumaket
