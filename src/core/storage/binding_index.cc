#include "core/storage/binding_index.h"

#include <array>
#include <chrono>

#include "core/os_random.h"

namespace lumaket::storage {

std::uint64_t index_hash_seed() {
  static const std::uint64_t seed = [] {
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    std::uint64_t value = 0;
    if (os_random_bytes(bytes)) {
      std::memcpy(&value, bytes.data(), sizeof value);
      return value;
    }
    // Without the system's randomness the indexes still work; only keys
    // chosen against this clock reading could crowd them.
    return static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed;
}

}  // namespace lumaket::storage
