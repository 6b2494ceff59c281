#ifndef LUMAKET_CORE_OS_RANDOM_H_
#define LUMAKET_CORE_OS_RANDOM_H_

#include <cstdint>
#include <span>

#include "core/error.h"

namespace lumaket {

// Fills `out` from the operating system's cryptographic random source.
Result<void> os_random_bytes(std::span<std::uint8_t> out);

}  // namespace lumaket

#endif  // LUMAKET_CORE_OS_RANDOM_H_
