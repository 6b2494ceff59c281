/*
 * Pins down how dates are written into and read from text, in both directions. Two tests walk
 * tables of rows, passing each to format_date or parse_answer_date and comparing the result
 * exactly; the third checks local_today against the UTC date, since the machine's zone is unknown.
 * The tests share only the ymd helper and no state, so they can run in any order.
 */
#include "core/templates/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaket::templates {
namespace LUMAKET_UNITY_ID {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Checks nothing: an impossible day is built as readily as a real one. Rows meant for format_date
// must therefore hold valid dates, because it asserts date.ok().
CalendarDate ymd(int y, unsigned m, unsigned d) {
  return CalendarDate{year{y}, month{m}, day{d}};
}

TEST(FormatDate, WritesEachFormatInEnglish) {
  struct Case {
    CalendarDate date;
    DateFormat format;
    std::string expected;
  };
  // March 10 is a Sunday, which reaches index 0 of the weekday names, and December reaches the
  // last month name.
  const Case cases[] = {
      {ymd(2024, 3, 5), DateFormat::MmDdYyyy, "03/05/2024"},
      {ymd(2024, 3, 5), DateFormat::YyyyMmDd, "2024-03-05"},
      {ymd(2024, 3, 5), DateFormat::DdMmYyyy, "05/03/2024"},
      {ymd(2024, 3, 5), DateFormat::MonthDYyyy, "March 5, 2024"},
      {ymd(2024, 3, 5), DateFormat::MonDYyyy, "Mar 5, 2024"},
      {ymd(2024, 3, 5), DateFormat::WeekdayMonthDYyyy, "Tuesday, March 5, 2024"},
      {ymd(2025, 1, 9), DateFormat::MmDdYyyy, "01/09/2025"},
      {ymd(2025, 1, 9), DateFormat::YyyyMmDd, "2025-01-09"},
      {ymd(2025, 1, 9), DateFormat::DdMmYyyy, "09/01/2025"},
      {ymd(2025, 1, 9), DateFormat::MonthDYyyy, "January 9, 2025"},
      {ymd(2025, 1, 9), DateFormat::MonDYyyy, "Jan 9, 2025"},
      {ymd(2025, 1, 9), DateFormat::WeekdayMonthDYyyy, "Thursday, January 9, 2025"},
      {ymd(2024, 3, 10), DateFormat::WeekdayMonthDYyyy, "Sunday, March 10, 2024"},
      {ymd(2024, 9, 28), DateFormat::MonDYyyy, "Sep 28, 2024"},
      {ymd(2024, 12, 31), DateFormat::MonthDYyyy, "December 31, 2024"},
      // Years a signed answer can reach: at least four digits, sign first.
      {ymd(5, 6, 7), DateFormat::YyyyMmDd, "0005-06-07"},
      {ymd(12024, 1, 2), DateFormat::MmDdYyyy, "01/02/12024"},
      {ymd(-5, 1, 2), DateFormat::YyyyMmDd, "-0005-01-02"},
      {ymd(-32767, 1, 1), DateFormat::MonDYyyy, "Jan 1, -32767"},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the trace tells which row failed.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_date(c.date, c.format), c.expected);
  }
}

TEST(ParseAnswerDate, AcceptsOnlyRealDatesInTheAnswerForm) {
  struct Case {
    std::string text;
    std::optional<CalendarDate> expected;
  };
  // The no-break space literal is split from the year because a hex escape would otherwise swallow
  // the digits after it. In 12024-01-02 the year stops after 1202 and the dash check meets the 4;
  // a sign lifts that limit. Long digit runs saturate at 32768, one past the largest year, and are
  // refused.
  const Case cases[] = {
      {"2024-03-05", ymd(2024, 3, 5)},
      {"  2024-03-05 \t", ymd(2024, 3, 5)},
      {"\xC2\xA0" "2024-03-05\xE3\x80\x80", ymd(2024, 3, 5)},
      {"2024-3-5", ymd(2024, 3, 5)},
      {"2024- 3- 5", ymd(2024, 3, 5)},  // blanks before a number are skipped
      {"2024-02-29", ymd(2024, 2, 29)},
      {"24-1-9", ymd(24, 1, 9)},
      {"+12024-01-02", ymd(12024, 1, 2)},
      {"-0005-01-02", ymd(-5, 1, 2)},
      {"2023-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"03/05/2024", std::nullopt},
      {"2024/03/05", std::nullopt},
      {"2024-03-05T10:00", std::nullopt},
      {"2024-03-05 x", std::nullopt},
      {"2024 -03-05", std::nullopt},    // a blank before a dash is not skipped
      {"2024-003-05", std::nullopt},
      {"12024-01-02", std::nullopt},    // five digits need a sign
      {"+-2024-01-02", std::nullopt},
      {"+-01-02", std::nullopt},
      {"+32768-01-01", std::nullopt},   // beyond what a date can hold
      {"+99999999999999999999999999-01-01", std::nullopt},
      {"-99999999999999999999999999-01-01", std::nullopt},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-02", std::nullopt},  // full-width digits
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2024-03-", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_answer_date(c.text), c.expected);
  }
}

TEST(LocalToday, IsARealDateWithinADayOfUtc) {
  const auto utc = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const CalendarDate today = local_today();
  // Stops here on an invalid date, since the conversion to sys_days below needs a real one.
  ASSERT_TRUE(today.ok());
  const auto distance = std::chrono::sys_days{today} - utc;
  // Zone offsets stay under 24 hours, so the local date is at most one day either side of UTC.
  EXPECT_LE(std::chrono::abs(distance), std::chrono::days{1});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::templates
