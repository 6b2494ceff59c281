#include "core/utf16.h"

namespace lumaket {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_lead_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The generalized UTF-8 form: like UTF-8, but a surrogate code point is
// encoded too instead of being refused.
void append_generalized_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Each code point of `text`, a pair combined; a lone surrogate comes out as
// itself, or as U+FFFD when `replace_lone` is set.
std::string utf16_to_8bit(std::u16string_view text, bool replace_lone) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (is_lead_surrogate(unit) && i + 1 < text.size() && is_trail_surrogate(text[i + 1])) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (is_surrogate(unit) && replace_lone) {
      unit = REPLACEMENT;
    }
    append_generalized_utf8(out, unit);
  }
  return out;
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
    return;
  }
  code_point -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (code_point >> 10));
  out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
}

// The code point encoded at the start of `text` and its length in bytes, or
// a length of 0 when no well-formed sequence starts there. Surrogates are
// accepted in their 3-byte form; overlong forms are not.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};

Decoded decode_generalized_utf8(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {first, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, code_point = first & 0x1F, minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, code_point = first & 0x0F, minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, code_point = first & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF) return {};
  return {code_point, length};
}

}  // namespace

std::string utf16_to_wtf8(std::u16string_view text) { return utf16_to_8bit(text, false); }

std::string utf16_to_utf8_lossy(std::u16string_view text) { return utf16_to_8bit(text, true); }

std::u16string wtf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded decoded = decode_generalized_utf8(text);
    if (decoded.length == 0) {
      out += static_cast<char16_t>(REPLACEMENT);
      text.remove_prefix(1);
      continue;
    }
    append_utf16(out, decoded.code_point);
    text.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace lumaket
