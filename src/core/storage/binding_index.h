#ifndef LUMAKET_CORE_STORAGE_BINDING_INDEX_H_
#define LUMAKET_CORE_STORAGE_BINDING_INDEX_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "core/uuid.h"

// The snapshot's indexes of bindings, used only while a snapshot is read.
namespace lumaket::storage {

// A secret of this process that every index hash starts from, so that keys
// cannot be chosen ahead of time to fall on one slot: the hash's mixing
// steps can be inverted, and without the secret a library could be built
// whose ids all collide, making every look-up walk past all the others.
std::uint64_t index_hash_seed();

// Chains of indexes (into arrays the caller keeps) by key: for each key the
// first and the last index given for it. Open addressing over one array, so
// that a look-up is about one probe into contiguous memory instead of a walk
// through separately allocated nodes. Every byte of a key goes into its
// hash, with the process's seed: keys that differ only in their last bytes
// (counters, namespaced or time-ordered ids made in one burst) spread as
// well as random ones do. `Key` is Uuid or std::string_view (whose text
// must outlive the index).
template <typename Key>
class ChainIndex {
 public:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  struct Slot {
    Key key{};
    bool used = false;
    std::uint32_t first = NONE;
    std::uint32_t last = NONE;
  };

  // Room for `keys` distinct keys at most half full.
  explicit ChainIndex(std::size_t keys)
      : slots_(std::bit_ceil(2 * keys + 2)), mask_(slots_.size() - 1), seed_(index_hash_seed()) {}

  // The slot of `key`, taken for it when it had none.
  Slot& claim(const Key& key) {
    for (std::size_t i = start(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.key = key;
        return slot;
      }
      if (slot.key == key) return slot;
    }
  }

  // The slot of `key`, or nullptr.
  const Slot* find(const Key& key) const {
    for (std::size_t i = start(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot;
    }
  }

 private:
  // MurmurHash3's finaliser: every input bit reaches every output bit.
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
  }

  std::uint64_t hash(const Uuid& id) const {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, id.bytes.data(), sizeof high);
    std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
    return mix(high ^ mix(low ^ seed_));
  }

  std::uint64_t hash(std::string_view text) const {
    std::uint64_t h = mix(seed_ ^ text.size());
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      h = mix(h ^ word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    return mix(h ^ tail);
  }

  std::size_t start(const Key& key) const { return static_cast<std::size_t>(hash(key)) & mask_; }

  std::vector<Slot> slots_;
  std::size_t mask_;
  std::uint64_t seed_;
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_BINDING_INDEX_H_
