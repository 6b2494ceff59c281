#ifndef LUMAKET_TESTS_E2E_LOG_RECORDS_H_
#define LUMAKET_TESTS_E2E_LOG_RECORDS_H_

#include <string>
#include <vector>

// The log file as whole-process tests read it.
namespace lumaket::testing {

// The messages of `log` ("[LEVEL] message", in order), after checking that
// every line is "<time> [LEVEL] message" with a whole-second or
// trimmed-fraction UTC time and ends with a line feed. A line that is not
// such a record is a test failure and is left out.
std::vector<std::string> log_messages(const std::string& log);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_LOG_RECORDS_H_
