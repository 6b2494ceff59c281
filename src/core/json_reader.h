#ifndef LUMAKET_CORE_JSON_READER_H_
#define LUMAKET_CORE_JSON_READER_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace lumaket {

// Arrays and objects may nest this deep; the outermost counts as level 1.
inline constexpr int JSON_NESTING_LIMIT = 127;

// Reads exactly one JSON value, optionally surrounded by blanks, tabs, line
// feeds and carriage returns. A repeated key keeps its last value. Integers
// that fit 64 bits stay integers (negative ones signed, others unsigned);
// every other number is a double, correctly rounded: "-0" reads as -0.0, a
// number too small for a double as zero, one too large is the fault
// "number out of range" (reported at the exponent digit that takes a positive
// exponent past the signed 32-bit range, else after the number). Fails with a message such as
// "expected value at line 1 column 1": a fault description, then the line
// and the column where reading stopped, counted in bytes from the line's
// start up to and including the last byte read (0 when none of the line was
// read, as for the empty text). Never throws, and
// handles any bytes and any depth without recursion limits of the machine.
Result<nlohmann::json> read_json(std::string_view text);

}  // namespace lumaket

#endif  // LUMAKET_CORE_JSON_READER_H_
