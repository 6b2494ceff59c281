/*
 * Walks the log one line feed at a time and matches each line whole, so a bad line fails the test
 * without stopping the rest.
 */
#include "e2e/log_records.h"

#include <gtest/gtest.h>

#include <regex>

namespace lumaket::testing {

std::vector<std::string> log_messages(const std::string& log) {
  // A fraction must end in 1-9: .25Z matches, .250Z does not.
  static const std::regex line(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z) (\[(INFO|WARN|ERROR)\] .*))");
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < log.size()) {
    const auto end = log.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated last line";
    const std::string text = log.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(text, match, line)) {
      messages.push_back(match[3]);
    } else {
      ADD_FAILURE() << "malformed log line: " << text;
    }
    // Without this, npos + 1 would wrap to 0 and restart the loop.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return messages;
}

}  // namespace lumaket::testing
