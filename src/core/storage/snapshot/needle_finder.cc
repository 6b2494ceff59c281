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
#include <optional>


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

// Bytes the candidates may compare before any text is passed: enough that
// searches of ordinary text never leave the filter.
constexpr std::size_t VERIFY_ALLOWANCE = 64 * 1024;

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

// Compared 16 bytes at a time as the filter compares its two, so that a
// long needle costs about what memcmp would.
std::size_t NeedleFinder::compared_at(const char* p) const {
  const std::size_t m = needle_.size();
  const char* const needle = needle_.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i before_a = _mm_set1_epi8('a' - 1);
  const __m128i after_z = _mm_set1_epi8('z' + 1);
  const __m128i bit = _mm_set1_epi8('\x20');
  for (; i + 16 <= m; i += 16) {
    const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(needle + i));
    // The needle's letters are lowercase (0x61-0x7A, positive as signed
    // bytes): the text's byte gets its 0x20 bit set where they stand.
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(want, before_a), _mm_cmpgt_epi8(after_z, want));
    const __m128i at = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                    _mm_and_si128(letters, bit));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(at, want)) != 0xFFFF) return i + 16;
  }
#endif
  for (; i < m; ++i) {
    if ((p[i] | case_bit(needle[i])) != needle[i]) return i + 1;
  }
  return m + 1;
}

// Knuth-Morris-Pratt over text[from, to): every byte looked at once or
// twice, whatever the needle and the text. Its table is made on first use.
std::size_t NeedleFinder::find_linear(std::string_view text, std::size_t from,
                                      std::size_t to) const {
  const std::size_t m = needle_.size();
  if (border_.empty()) {
    // border_[k]: the length of the longest proper border of needle[0, k].
    border_.assign(m + 1, 0);
    for (std::size_t k = 1, b = 0; k < m; ++k) {
      while (b > 0 && needle_[k] != needle_[b]) b = border_[b];
      if (needle_[k] == needle_[b]) ++b;
      border_[k + 1] = static_cast<std::uint32_t>(b);
    }
  }
  // A text byte matches the needle's byte as the filter compares them.
  // Two needle bytes that match one text byte are equal (the needle's
  // letters are lowercase), which the table's shifts rely on.
  const auto matches = [](char t, char n) { return static_cast<char>(t | case_bit(n)) == n; };
  for (std::size_t i = from, k = 0; i < to; ++i) {
    while (k > 0 && !matches(text[i], needle_[k])) k = border_[k];
    if (matches(text[i], needle_[k])) ++k;
    if (k == m) return i + 1 - m;
  }
  return std::string_view::npos;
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
  // Candidates that match far before they fail (a needle of a repeated
  // pattern in a text of it) would make the search quadratic: once the
  // bytes compared pass a few times those passed, the rest of the text is
  // searched in linear time instead. Counted only where a candidate is
  // compared, never per block of the filter.
  std::size_t compared = 0;
  const auto after_candidate = [&](const char* start) -> std::optional<std::size_t> {
    const std::size_t done = compared_at(start);
    if (done > m) return static_cast<std::size_t>(start - base);
    compared += done;
    if (compared <= VERIFY_ALLOWANCE + 4 * static_cast<std::size_t>(start - (base + from))) {
      return std::nullopt;
    }
    return find_linear(text, static_cast<std::size_t>(start + 1 - base), to);
  };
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
    for (; mask != 0; mask &= mask - 1) {
      if (auto answer = after_candidate(p + std::countr_zero(mask))) return *answer;
    }
  }
#endif
  for (; p < end; ++p) {
    if ((p[first_] | a_bit) != a || (p[second_] | b_bit) != b) continue;
    if (auto answer = after_candidate(p)) return *answer;
  }
  return std::string_view::npos;
}

}  // namespace lumaket::storage
