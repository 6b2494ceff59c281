#include "core/storage/snapshot/seeded_hash.h"

#include <array>
#include <chrono>
#include <cstring>

#include "core/os_random.h"

namespace lumaket::storage {
namespace {

// MurmurHash3's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    if (os_random_bytes(bytes)) {
      std::uint64_t value;
      std::memcpy(&value, bytes.data(), sizeof value);
      return value;
    }
    // Without the system's randomness the tables still work; only keys
    // chosen against this clock reading could crowd them.
    return static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed;
}

std::uint64_t seeded_hash(std::string_view bytes) {
  std::uint64_t h = mix(hash_seed() ^ bytes.size());
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    h = mix(h ^ word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  return mix(h ^ tail);
}

std::uint64_t seeded_hash(const Uuid& id) {
  std::uint64_t high;
  std::uint64_t low;
  std::memcpy(&high, id.bytes.data(), sizeof high);
  std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
  return mix(high ^ mix(low ^ hash_seed()));
}

}  // namespace lumaket::storage
