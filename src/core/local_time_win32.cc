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
  return date_of(local);
}

}  // namespace lumaket
