#ifndef LUMAKET_CORE_UUID_H_
#define LUMAKET_CORE_UUID_H_

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumaket {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const Uuid&) const = default;
};

// Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces,
// and that form after "urn:uuid:"; hex digits in either case. Nothing else:
// no surrounding blanks (callers trim).
std::optional<Uuid> parse_uuid(std::string_view text);

// The 36-character lowercase hyphenated form.
std::string to_string(const Uuid& id);

// A random version 4 UUID from the operating system's random source; fails
// only when that source does.
Result<Uuid> random_uuid_v4();

}  // namespace lumaket

#endif  // LUMAKET_CORE_UUID_H_
