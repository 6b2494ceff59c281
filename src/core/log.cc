#include "core/log.h"

#include <ctime>
#include <mutex>
#include <new>
#include <utility>

namespace lumaket {

namespace {

struct Logger {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

}  // namespace

std::shared_ptr<LogSink> replace_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(logger().mutex);
  return std::exchange(logger().sink, std::move(sink));
}

void log(LogLevel level, std::string_view /*target*/, std::string_view message) {
  if (level > LogLevel::Info) return;
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  if (!state.sink) return;
  // The whole record goes out in one append, so that lines of several
  // servers sharing the file do not interleave within a line. A record that
  // memory is too short to format is lost: logging never fails its caller,
  // and its callers include the handling of running out of memory.
  try {
    state.sink->append(format_log_record(std::chrono::system_clock::now(), level, message));
  } catch (const std::bad_alloc&) {
  }
}

std::string format_log_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - seconds).count();
  const sys_days day = floor<days>(sys_seconds(seconds));
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day.time_since_epoch());

  char text[40];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()),
      static_cast<long long>(clock.seconds().count()));
  std::string out(text, static_cast<std::size_t>(length));
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    std::string digits(fraction);
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  out += 'Z';
  return out;
}

std::string format_log_record(std::chrono::system_clock::time_point time,
                              LogLevel level, std::string_view message) {
  std::string line = format_log_time(time);
  line += " [";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace lumaket
