// Looking for a needle 16 candidate starts at a time: two of its bytes are
// compared with 16 places each in one instruction, and only starts that show
// both are compared in full. On snippet text this runs at several bytes per
// cycle, where a Boyer-Moore-Horspool skip, slowed by branches on every
// step, ran at about one. Letters are matched in either case by setting the
// text's 0x20 bit before comparing, which costs one more instruction a
// block and keeps the text itself as it is stored.
#include "core/storage/snapshot/needle_finder.h"

#include <bit>
#include <cstdint>

#include "core/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumaket::storage {
namespace {

// How common a byte is in snippet text, roughly: blanks, then letters in
// the order of their frequency in English, then everything else (digits,
// punctuation, NUL field ends, bytes of non-ASCII characters).
int commonness(unsigned char c) {
  static constexpr std::string_view BY_FREQUENCY = " etaoinshrdlcumwfgypbvkjxqz";
  const std::size_t rank = BY_FREQUENCY.find(static_cast<char>(c));
  return rank == std::string_view::npos ? 0 : static_cast<int>(BY_FREQUENCY.size() - rank);
}

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The bits set in a text byte before it is compared with needle byte `c`.
char case_bit(char c) { return is_lower_letter(c) ? '\x20' : '\0'; }

}  // namespace

NeedleFinder::NeedleFinder(std::string_view needle) : needle_(needle) {
  if (needle_.size() < 2) return;
  // The rarest byte, then the rarest of the others.
  std::size_t rarest = 0;
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    if (commonness(needle_[i]) < commonness(needle_[rarest])) rarest = i;
  }
  std::size_t other = rarest == 0 ? 1 : 0;
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (i != rarest && commonness(needle_[i]) < commonness(needle_[other])) other = i;
  }
  first_ = std::min(rarest, other);
  second_ = std::max(rarest, other);
}

bool NeedleFinder::matches_at(const char* p) const {
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (ascii_lowered(p[i]) != needle_[i]) return false;
  }
  return true;
}

std::size_t NeedleFinder::find(std::string_view text, std::size_t from, std::size_t to) const {
  const std::size_t m = needle_.size();
  if (to > text.size() || from > to || to - from < m) return std::string_view::npos;
  const char* const base = text.data();
  const char* p = base + from;
  const char* const end = base + to - m + 1;  // one past the last start
  const char a = needle_[first_];
  const char b = needle_[second_];
  const char a_bit = case_bit(a);
  const char b_bit = case_bit(b);
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  const __m128i set_a = _mm_set1_epi8(a_bit);
  const __m128i set_b = _mm_set1_epi8(b_bit);
  // The loads reach p + second_ + 15, which is below `to` while every start
  // of the block is below `end`.
  for (; end - p >= 16; p += 16) {
    const __m128i at_a = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first_)), set_a);
    const __m128i at_b = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second_)), set_b);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(at_a, want_a), _mm_cmpeq_epi8(at_b, want_b))));
    while (mask != 0) {
      const int bit = std::countr_zero(mask);
      if (matches_at(p + bit)) return static_cast<std::size_t>(p + bit - base);
      mask &= mask - 1;
    }
  }
#endif
  for (; p < end; ++p) {
    if ((p[first_] | a_bit) == a && (p[second_] | b_bit) == b && matches_at(p)) {
      return static_cast<std::size_t>(p - base);
    }
  }
  return std::string_view::npos;
}

}  // namespace lumaket::storage
