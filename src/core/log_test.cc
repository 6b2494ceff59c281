/*
 * Pins the exact text of log times and records, and which levels reach the sink. The formatting
 * tests pass fixed times, so their results do not depend on the clock; the last test goes through
 * log itself.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace lumaket {
namespace LUMAKET_UNITY_ID {

using std::chrono::nanoseconds;
using std::chrono::sys_days;

TEST(FormatLogTime, TrimsFractionAndOmitsItOnWholeSeconds) {
  const auto base = sys_days(std::chrono::year(2025) / 3 / 4) +
                    std::chrono::hours(9) + std::chrono::minutes(5) +
                    std::chrono::seconds(7);
  struct Case {
    long long nanos;
    const char* expected;
  };
  // Only trailing zeros go: 123456700 loses its last two, while 1 keeps the eight zeros before it.
  const Case cases[] = {
      {0, "2025-03-04T09:05:07Z"},
      {123456700, "2025-03-04T09:05:07.1234567Z"},
      {1, "2025-03-04T09:05:07.000000001Z"},
      {500000000, "2025-03-04T09:05:07.5Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_log_time(std::chrono::system_clock::time_point(base) +
                              nanoseconds(c.nanos)),
              c.expected);
  }
}

TEST(FormatLogRecord, IsTimeLevelMessageLine) {
  const auto time = std::chrono::system_clock::time_point(
      sys_days(std::chrono::year(2025) / 3 / 4));
  EXPECT_EQ(format_log_record(time, LogLevel::Warn, "x"),
            "2025-03-04T00:00:00Z [WARN] x\n");
}

TEST(Log, DropsDebugAndTrace) {
  testing::LogCapture capture;
  log(LogLevel::Error, LOG_TARGET_MCP, "e");
  log(LogLevel::Info, LOG_TARGET_STORAGE, "i");
  // Debug and Trace compare greater than Info, so log returns before it looks at the sink.
  log(LogLevel::Debug, LOG_TARGET_MCP, "d");
  log(LogLevel::Trace, LOG_TARGET_MCP, "t");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"[ERROR] e", "[INFO] i"}));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket
