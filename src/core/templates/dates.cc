#include "core/templates/dates.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>

#include "core/local_time.h"
#include "core/text.h"

namespace lumaket::templates {
namespace {

// Written out here rather than taken from strftime so that the names are
// English whatever locale the process runs in.
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Indexed by weekday::c_encoding(): 0 is Sunday.
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
    "Saturday"};

// The largest year magnitude a calendar date can hold.
constexpr long MAX_YEAR = static_cast<int>(std::chrono::year::max());

// `value` in decimal with at least `width` digits; a minus sign for negative
// values comes before the padding, so year -5 reads -0005.
std::string padded(long value, std::size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

std::string_view month_name(std::chrono::month m) {
  return MONTH_NAMES[(static_cast<unsigned>(m) + 11) % 12];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads an answer in the form year-month-day. Each number may be preceded by
// White_Space, as a strftime-style reader skips blanks before a number.
class AnswerReader {
 public:
  explicit AnswerReader(std::string_view text) : text_(text) {}

  // One to four digits, or a sign and any number of digits. Years beyond
  // what a calendar date can hold are refused rather than wrapped.
  std::optional<long> year() {
    skip_blanks();
    bool negative = false;
    std::size_t max_digits = 4;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative = text_[pos_] == '-';
      max_digits = std::string_view::npos;
      ++pos_;
    }
    const auto value = digits(max_digits);
    if (!value || *value > MAX_YEAR) return std::nullopt;
    return negative ? -*value : *value;
  }

  // One or two digits.
  std::optional<unsigned> small_number() {
    skip_blanks();
    const auto value = digits(2);
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
  }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  void skip_blanks() {
    while (pos_ < text_.size()) {
      std::size_t next = pos_;
      if (!is_white_space(next_char(text_, next))) return;
      pos_ = next;
    }
  }

  // At least one and at most `max_digits` digits. The value saturates just
  // above MAX_YEAR so that a long run of digits cannot overflow.
  std::optional<long> digits(std::size_t max_digits) {
    long value = 0;
    std::size_t count = 0;
    while (count < max_digits && pos_ < text_.size() && is_digit(text_[pos_])) {
      value = std::min(value * 10 + (text_[pos_] - '0'), MAX_YEAR + 1);
      ++pos_;
      ++count;
    }
    if (count == 0) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

CalendarDate local_today() {
  const auto now = std::chrono::system_clock::now();
  if (const auto local = local_date_of(now)) return *local;
  // The zone cannot be read: the UTC date is the nearest answer, and a render
  // has no way to report the problem.
  return CalendarDate{std::chrono::floor<std::chrono::days>(now)};
}

std::string format_date(CalendarDate date, DateFormat format) {
  assert(date.ok());
  const std::string year = padded(static_cast<int>(date.year()), 4);
  const std::string month = padded(static_cast<unsigned>(date.month()), 2);
  const long day = static_cast<unsigned>(date.day());
  const std::string_view name = month_name(date.month());
  switch (format) {
    case DateFormat::MmDdYyyy:
      return month + "/" + padded(day, 2) + "/" + year;
    case DateFormat::YyyyMmDd:
      return year + "-" + month + "-" + padded(day, 2);
    case DateFormat::DdMmYyyy:
      return padded(day, 2) + "/" + month + "/" + year;
    case DateFormat::MonthDYyyy:
      return std::string(name) + " " + padded(day, 1) + ", " + year;
    case DateFormat::MonDYyyy:
      return std::string(name.substr(0, 3)) + " " + padded(day, 1) + ", " + year;
    case DateFormat::WeekdayMonthDYyyy: {
      const std::chrono::weekday weekday{std::chrono::sys_days{date}};
      return std::string(WEEKDAY_NAMES[weekday.c_encoding() % 7]) + ", " +
             std::string(name) + " " + padded(day, 1) + ", " + year;
    }
  }
  return month + "/" + padded(day, 2) + "/" + year;  // not reached
}

std::optional<CalendarDate> parse_answer_date(std::string_view text) {
  AnswerReader reader(trim(text));
  const auto year = reader.year();
  if (!year || !reader.literal('-')) return std::nullopt;
  const auto month = reader.small_number();
  if (!month || !reader.literal('-')) return std::nullopt;
  const auto day = reader.small_number();
  if (!day || !reader.at_end()) return std::nullopt;
  const CalendarDate date{std::chrono::year{static_cast<int>(*year)},
                          std::chrono::month{*month}, std::chrono::day{*day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace lumaket::templates
