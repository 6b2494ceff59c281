/*
 * Converts a broken-down time into a checked calendar date.
 */
#include "core/local_time.h"

namespace lumaket {

std::optional<std::chrono::year_month_day> date_of(const std::tm& local) {
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give January 2024.
  const std::chrono::year_month_day date{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumaket
