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
  return date_of(local);
}

}  // namespace lumaket
