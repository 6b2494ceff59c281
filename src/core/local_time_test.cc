#include "core/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <time.h>

namespace lumaket {
namespace LUMAKET_UNITY_ID {

using namespace std::chrono;

sys_seconds utc(int y, unsigned m, unsigned d, int hour, int minute) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute};
}

TEST(LocalDateOf, StaysWithinADayOfTheUtcDate) {
  // Across the years the library is used in, whatever zone the machine is in:
  // catches a wrong year base or month numbering in the conversion.
  for (int y = 1971; y <= 2099; y += 7) {
    for (unsigned m = 1; m <= 12; ++m) {
      const sys_seconds moment = utc(y, m, 28, 12, 0);
      SCOPED_TRACE(std::to_string(y) + "-" + std::to_string(m));
      const auto local = local_date_of(moment);
      ASSERT_TRUE(local.has_value());
      EXPECT_LE(abs(sys_days{*local} - floor<days>(moment)), days{1});
    }
  }
}

#ifndef _WIN32
// Sets TZ for the test's duration; the zone rules are process-wide.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalDateOf, FollowsTheZoneAndItsDaylightSaving) {
  // US Eastern: UTC-5, and UTC-4 from the second Sunday of March to the
  // first Sunday of November.
  const ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    sys_seconds moment;
    year_month_day expected;
  };
  const Case cases[] = {
      {utc(2024, 1, 1, 4, 30), year{2023} / 12 / 31},  // 23:30 EST
      {utc(2024, 7, 1, 4, 30), year{2024} / 7 / 1},    // 00:30 EDT
      {utc(2024, 7, 1, 3, 30), year{2024} / 6 / 30},   // 23:30 EDT
      {utc(2024, 3, 5, 12, 0), year{2024} / 3 / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.moment.time_since_epoch().count()));
    EXPECT_EQ(local_date_of(c.moment), c.expected);
  }
}
#endif  // _WIN32

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
