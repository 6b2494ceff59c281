// Looking for a needle 16 candidate starts at a time: two of its bytes are
// compared with 16 places each in one instruction, and only starts that show
// both are compared in full. On the folded text of snippets this runs at
// several bytes per cycle, where a Boyer-Moore-Horspool skip, slowed by
// branches on every step, ran at about one.
#include "core/storage/snapshot/needle_finder.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumaket::storage {
namespace {

// How common a byte is in folded snippet text, roughly: blanks, then
// letters in the order of their frequency in English, then everything else
// (digits, punctuation, NUL field ends, bytes of non-ASCII characters).
int commonness(unsigned char c) {
  static constexpr std::string_view BY_FREQUENCY = " etaoinshrdlcumwfgypbvkjxqz";
  const std::size_t rank = BY_FREQUENCY.find(static_cast<char>(c));
  return rank == std::string_view::npos ? 0 : static_cast<int>(BY_FREQUENCY.size() - rank);
}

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

std::size_t NeedleFinder::find(std::string_view text, std::size_t from, std::size_t to) const {
  const std::size_t m = needle_.size();
  if (to > text.size() || from > to || to - from < m) return std::string_view::npos;
  const char* const base = text.data();
  if (m == 1) {
    const void* hit = std::memchr(base + from, needle_[0], to - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  }
  const char* p = base + from;
  const char* const end = base + to - m + 1;  // one past the last start
  const char a = needle_[first_];
  const char b = needle_[second_];
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  // The loads reach p + second_ + 15, which is below `to` while every start
  // of the block is below `end`.
  for (; end - p >= 16; p += 16) {
    const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first_));
    const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second_));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(at_a, want_a), _mm_cmpeq_epi8(at_b, want_b))));
    while (mask != 0) {
      const int bit = std::countr_zero(mask);
      if (std::memcmp(p + bit, needle_.data(), m) == 0) {
        return static_cast<std::size_t>(p + bit - base);
      }
      mask &= mask - 1;
    }
  }
#endif
  for (; p < end; ++p) {
    if (p[first_] == a && p[second_] == b && std::memcmp(p, needle_.data(), m) == 0) {
      return static_cast<std::size_t>(p - base);
    }
  }
  return std::string_view::npos;
}

}  // namespace lumaket::storage
