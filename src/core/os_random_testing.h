#ifndef LUMAKET_CORE_OS_RANDOM_TESTING_H_
#define LUMAKET_CORE_OS_RANDOM_TESTING_H_

#include <cstdint>
#include <span>

#include "core/error.h"

// A seam for tests only: the server never sets it, so os_random_bytes always
// reads the operating system's source in production.
namespace lumaket {

using RandomSource = Result<void> (*)(std::span<std::uint8_t> out);

// Makes os_random_bytes answer through `source` instead of the operating
// system until it is called again; nullptr restores the operating system.
void set_random_source_for_testing(RandomSource source);

// The source set by set_random_source_for_testing, or nullptr.
RandomSource random_source_for_testing();

}  // namespace lumaket

#endif  // LUMAKET_CORE_OS_RANDOM_TESTING_H_
