#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/storage/snapshot/needle_finder.h"
#include "core/text.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

// Random texts over a few bytes (NUL, blank, letters in both cases, bytes
// that differ from a letter only in their 0x20 bit, a UTF-8 lead byte), so
// that needles occur often, partly and across the 16-byte blocks of the fast
// path; every answer must be the standard library's on the text with its
// ASCII letters lowered.
TEST(NeedleFinder, FindsWhatStringViewFindsIgnoringAsciiCase) {
  const char ALPHABET[] = {'\0', ' ', 'a', 'b', 'e', 's', 'A', 'B', 'S', '@', '[', '\xC3', '\xE3'};
  std::uint64_t state = 12345;
  auto next = [&](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text(next(120), ' ');
    for (char& c : text) c = ALPHABET[next(sizeof ALPHABET)];
    std::string needle(1 + next(12), ' ');
    for (char& c : needle) c = ALPHABET[next(sizeof ALPHABET)];
    if (next(2) == 0 && text.size() >= needle.size()) {
      needle = text.substr(next(text.size() - needle.size() + 1), needle.size());
    }
    needle = ascii_lower(needle);
    const std::string lowered = ascii_lower(text);
    const std::size_t from = next(text.size() + 1);
    const std::size_t to = from + next(text.size() - from + 1);
    SCOPED_TRACE(std::to_string(round));
    EXPECT_EQ(NeedleFinder(needle).find(text, from, to),
              std::string_view(lowered).substr(0, to).find(needle, from));
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
