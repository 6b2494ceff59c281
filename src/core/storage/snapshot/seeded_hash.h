#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_SEEDED_HASH_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_SEEDED_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/uuid.h"

// Hashes for the snapshot's tables keyed by what the library holds (ids,
// categories, stored values). They start from a secret of the process, so
// that keys cannot be chosen ahead of time to fall into one bucket: the
// mixing steps alone can be inverted, and the standard library's hashes are
// fixed and known (an integer hashes to itself), so without the secret a
// library could be built whose keys all collide, and every look-up would
// walk past all the others.
namespace lumaket::storage {

// The process's secret, read once from the system's random source.
std::uint64_t hash_seed();

// Every bit of the key reaches every bit of the hash.
std::uint64_t seeded_hash(std::string_view bytes);
std::uint64_t seeded_hash(const Uuid& id);

// For the standard unordered containers.
struct SeededHash {
  std::size_t operator()(std::string_view bytes) const {
    return static_cast<std::size_t>(seeded_hash(bytes));
  }
  std::size_t operator()(const Uuid& id) const { return static_cast<std::size_t>(seeded_hash(id)); }
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_SEEDED_HASH_H_
