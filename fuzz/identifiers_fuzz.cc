// Any text: the scan never fails (its engine limits grow with the text), and
// its findings are in bounds, ordered, non-overlapping, on the right line, and
// always describable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/identifier_guard/identifier_guard.h"

using namespace lumaket::identifier_guard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto scanned = find_identifiers(text);
  if (!scanned) std::abort();
  const auto& findings = *scanned;
  std::size_t last_end = 0;
  for (const IdentifierFinding& finding : findings) {
    if (finding.start < last_end || finding.end <= finding.start || finding.end > text.size()) {
      std::abort();
    }
    const auto line_feeds = std::count(text.begin(), text.begin() + finding.start, '\n');
    if (finding.line != static_cast<std::size_t>(line_feeds) + 1) std::abort();
    last_end = finding.end;
  }
  if (!findings.empty() && identifier_message("phrase", findings).empty()) std::abort();
  return 0;
}
