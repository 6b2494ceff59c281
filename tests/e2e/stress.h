#ifndef LUMAKET_TESTS_E2E_STRESS_H_
#define LUMAKET_TESTS_E2E_STRESS_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumaket::testing {

// The number of rounds a stress test runs: `normal` in the ordinary test
// run, or the positive whole number in LUMAKET_STRESS_ROUNDS for a longer
// run by hand.
inline int stress_rounds(int normal) {
  const char* text = std::getenv("LUMAKET_STRESS_ROUNDS");
  if (text == nullptr) return normal;
  char* end = nullptr;
  const long rounds = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || rounds < 1 || rounds > 1000000) return normal;
  return static_cast<int>(rounds);
}

// Prints one line of figures beside the test's own output, so that a long
// run can be reported without reading the XML report.
inline void report_figures(const std::string& line) {
  std::printf("[  FIGURES ] %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_STRESS_H_
