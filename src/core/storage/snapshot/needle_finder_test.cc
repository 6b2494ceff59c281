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
    std::string needle(1 + next(40), ' ');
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

// Needles of a repeated pattern in a text of it match far at every other
// start before they fail, so the search leaves its filter for its linear
// search partway through; the answers stay the standard library's.
TEST(NeedleFinder, FindsNeedlesThatMatchFarBeforeFailing) {
  std::string pattern;
  for (int i = 0; i < 400; ++i) pattern += "ab";
  const std::string almost = pattern + "ba";
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "aB";
  const std::string lowered_text_start = ascii_lower(text);
  struct Case {
    std::string text;
    std::string needle;
    std::size_t from;
  };
  const Case cases[] = {
      {text, almost, 0},                                     // not there
      {text + "AB" + pattern + "BA" + text, almost, 0},      // once, past the switch
      {text + "x" + almost + "x" + almost, almost, 5},       // the first of two
      {text + "ab" + almost, almost + "\0", 0},              // a NUL the text lacks
      {lowered_text_start + almost, "b" + almost, 1},        // one byte longer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const std::string lowered = ascii_lower(c.text);
    EXPECT_EQ(NeedleFinder(c.needle).find(c.text, c.from, c.text.size()),
              std::string_view(lowered).find(c.needle, c.from));
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
