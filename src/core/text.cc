/*
 * Decodes, checks, splits and folds UTF-8 text passed in as string views. Trimming, word
 * splitting, counting, validation and repair walk the text through next_char, which moves a shared
 * position forward by at least one byte per call. A bad byte comes back as U+FFFD with the
 * position moved by one, while a U+FFFD really present in the text moves it by three; validation
 * and repair tell the two apart by that step. The views that trim and split_words return point
 * into the caller's text, which must outlive them.
 */
#include "core/text.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace lumaket {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A is one unbroken run; U+200B, right after it, is not White_Space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// pos must be below text.size(), because the lead byte is read before any length check. pos moves
// by the whole length only once every check has passed, so after a failure the bytes behind the
// lead are tried again as leads themselves.
char32_t next_char(std::string_view text, std::size_t& pos,
                   Surrogates surrogates) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  char32_t c;
  char32_t minimum;
  // C0 and C1 could only start overlong forms, and F5 upwards only values above U+10FFFF, so
  // neither range is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return REPLACEMENT_CHARACTER;
  }
  if (pos + length > text.size()) {
    ++pos;
    return REPLACEMENT_CHARACTER;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return REPLACEMENT_CHARACTER;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (next & 0x3F);
  }
  const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
  // The lead alone cannot rule out every bad value: E0 80 80 decodes to 0, below its minimum of
  // 0x800, and F4 90 80 80 decodes to 0x110000.
  if (c < minimum || c > 0x10FFFF ||
      (surrogate && surrogates == Surrogates::Invalid)) {
    ++pos;
    return REPLACEMENT_CHARACTER;
  }
  pos += length;
  return c;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (is_white_space(next_char(text, pos))) continue;
    if (!seen) begin = start, seen = true;
    // end follows the last character that is not blank, so inner blanks stay and trailing ones
    // fall away: " a b " gives begin 1 and end 4.
    end = pos;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

namespace {

// Calls `word` with each piece of `text` between runs of White_Space until
// it returns false.
template <typename OnWord>
void for_each_word(std::string_view text, OnWord word) {
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const bool blank = is_white_space(next_char(text, pos));
    if (blank && in_word) {
      if (!word(text.substr(word_start, start - word_start))) return;
      in_word = false;
    } else if (!blank && !in_word) {
      word_start = start;
      in_word = true;
    }
  }
  // A word that reaches the end of the text has no blank after it to report it in the loop.
  if (in_word) word(text.substr(word_start));
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text, std::size_t max_words) {
  std::vector<std::string_view> words;
  // The callback stores a word before it compares the count, so a limit of zero would otherwise
  // still yield one word.
  if (max_words == 0) return words;
  for_each_word(text, [&](std::string_view word) {
    words.push_back(word);
    return words.size() < max_words;
  });
  return words;
}

std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  for_each_word(text, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowered(a[i]) != ascii_lowered(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lowered(c);
  return out;
}

namespace {

// Lets unique_ptr close the ICU map on every way out, the throw included.
struct CaseMapClose {
  void operator()(UCaseMap* p) const { ucasemap_close(p); }
};

}  // namespace

// Works on an owned, valid copy, so a failure other than lack of memory returns that repaired copy
// with its case unchanged.
std::string unicode_lower(std::string_view text) {
  const std::string input = is_valid_utf8(text) ? std::string(text) : shown(text);
  bool ascii = true;
  for (const char c : input) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII needs no ICU map, and the byte fold gives the same result for it.
  if (ascii) return ascii_lower(input);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") gives the language-neutral full mapping.
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
  // ICU reports running out of memory as a status; it is the same failure
  // as a std::string that cannot grow, and must not pass for "no change".
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) return input;
  // A first guess at the room needed, since lowering can lengthen text: the two bytes of U+0130
  // get a buffer of 10 and become three bytes.
  std::string out(input.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t length = ucasemap_utf8ToLower(
      map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
      static_cast<int32_t>(input.size()), &status);
  // On overflow ICU still returns the full length needed, so a second pass with exactly that size
  // fits. The status must be reset first, because ICU functions do nothing when handed a failure
  // code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = ucasemap_utf8ToLower(map.get(), out.data(),
                                  static_cast<int32_t>(out.size()),
                                  input.data(),
                                  static_cast<int32_t>(input.size()), &status);
  }
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) return input;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes at a time: most stored text is ASCII, and every
    // field of every row read passes through here.
    std::uint64_t block;
    while (pos + sizeof block <= text.size()) {
      // memcpy because the text may start at any address, where a direct 64-bit read could be
      // misaligned.
      std::memcpy(&block, text.data() + pos, sizeof block);
      // The mask picks the top bit of each byte, so byte order does not matter. pos stays at the
      // start of the block, and the code below steps up to the non-ASCII byte.
      if ((block & 0x8080808080808080u) != 0) break;
      pos += sizeof block;
    }
    // The blocks may have used up the text exactly, leaving no byte to read at pos.
    if (pos == text.size()) break;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // U+FFFD alone proves nothing, as the text may hold it as EF BF BD; only a step of one byte
    // marks a fault.
    if (next_char(text, pos) == REPLACEMENT_CHARACTER && pos == start + 1) {
      return false;
    }
  }
  return true;
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    if (c == REPLACEMENT_CHARACTER && pos == start + 1) {
      // One bad byte grows to three here, so the result can outgrow the reserved size.
      append_utf8(out, REPLACEMENT_CHARACTER);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

// The result falls on a boundary between decoded characters, so cutting there splits none: for C3
// BC 61 and n = 1 it is 2.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
  return pos;
}

// c must not exceed U+10FFFF, which is not checked. The lead byte carries the top bits and each
// later byte six more: 0x20AC gives E2, 82, AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace lumaket
