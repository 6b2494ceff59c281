#ifndef LUMAKET_CORE_LOG_H_
#define LUMAKET_CORE_LOG_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

// The process-wide log. Records below INFO are dropped; a record is one line
// "<RFC 3339 UTC time> [LEVEL] message\n". Logging never fails and never
// reports anything to its caller: with no sink installed it does nothing.
namespace lumaket {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view LOG_TARGET_MCP = "lumaket_mcp";
inline constexpr std::string_view LOG_TARGET_STORAGE = "lumaket_core::storage";

// Where formatted records go. `append` receives one whole record, line feed
// included; it must not throw and ignores its own failures.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void append(std::string_view record) = 0;
};

// Installs `sink` as the process-wide sink and returns the previous one
// (null when there was none). Records are serialised by the logger's lock.
std::shared_ptr<LogSink> replace_log_sink(std::shared_ptr<LogSink> sink);

// Appends one record when a sink is installed and `level` is INFO or more
// severe. The target names the part of the program; it is not written.
void log(LogLevel level, std::string_view target, std::string_view message);

// "2025-03-04T09:05:07.1234567Z": UTC, nanoseconds with trailing zeros
// removed, no fraction on a whole second.
std::string format_log_time(std::chrono::system_clock::time_point time);

// The whole line for a record, line feed included.
std::string format_log_record(std::chrono::system_clock::time_point time,
                              LogLevel level, std::string_view message);

}  // namespace lumaket

#endif  // LUMAKET_CORE_LOG_H_
