/*
 * Parses UUIDs from plain, hyphenated, braced and URN text, writes them in lower-case hyphenated
 * form, and makes random ones. The parser picks the form by length, strips any wrapping and leaves
 * the digits to one shared reader. Text that does not parse gives an empty optional, while a
 * failing random source is passed on as an error.
 */
#include "core/uuid.h"

#include <array>
#include <cstdint>

#include "core/os_random.h"

namespace lumaket {

namespace {

// The value of each byte as a hex digit, or -1. A table: every snippet and
// binding row read carries one or two ids to parse.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

// Reads 32 hex digits, skipping hyphens exactly where the hyphenated form
// has them when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  // The exact length keeps every read below in range: 32 digits, plus 4 hyphens in the longer
  // form.
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // pos counts the hyphens already skipped: 4 bytes end at 8, and 2 more after that hyphen end
    // at 13.
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int high = hex_value(text[pos]);
    const int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    pos += 2;
  }
  return id;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view URN_PREFIX = "urn:uuid:";
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  // The prefix must match in lower case; with it the text is 9 + 36 = 45 bytes long.
  if (text.size() == URN_PREFIX.size() + 36 && text.starts_with(URN_PREFIX)) {
    return parse_digits(text.substr(URN_PREFIX.size()), true);
  }
  return std::nullopt;
}

std::string to_string(const Uuid& id) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // i counts bytes, not characters, so these hyphens follow 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(DIGITS[id.bytes[i] >> 4]);
    text.push_back(DIGITS[id.bytes[i] & 0x0F]);
  }
  return text;
}

Result<Uuid> random_uuid_v4() {
  Uuid id;
  auto filled = os_random_bytes(id.bytes);
  if (!filled) return std::unexpected(std::move(filled.error()));
  // The high four bits of byte 6 hold the version, and the top two of byte 8 the variant: 0xFF
  // becomes 0x4F and 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace lumaket
