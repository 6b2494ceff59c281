#include "core/utf16.h"

#include "core/text.h"

namespace lumaket {
namespace {

bool is_lead_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Each code point of `text`, a pair combined; a lone surrogate comes out as
// itself (append_utf8 writes its three-byte form), or as U+FFFD when
// `replace_lone` is set.
std::string utf16_to_8bit(std::u16string_view text, bool replace_lone) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (is_lead_surrogate(unit) && i + 1 < text.size() && is_trail_surrogate(text[i + 1])) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (is_surrogate(unit) && replace_lone) {
      unit = REPLACEMENT_CHARACTER;
    }
    append_utf8(out, unit);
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

}  // namespace

std::string utf16_to_wtf8(std::u16string_view text) { return utf16_to_8bit(text, false); }

std::string utf16_to_utf8_lossy(std::u16string_view text) { return utf16_to_8bit(text, true); }

std::u16string wtf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Surrogates decode to themselves, so a lone one written by utf16_to_wtf8
  // comes back as the same unit; any other bad byte becomes one U+FFFD.
  for (std::size_t pos = 0; pos < text.size();) {
    append_utf16(out, next_char(text, pos, Surrogates::Decoded));
  }
  return out;
}

}  // namespace lumaket
