#ifndef LUMAKET_CORE_STORAGE_BINDING_INDEX_H_
#define LUMAKET_CORE_STORAGE_BINDING_INDEX_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/uuid.h"

// The snapshot's index of bindings by their snippet's id, used only while a
// snapshot is read.
namespace lumaket::storage {

// Each snippet id's bindings: the first enabled one and the chain of
// searched values, as indexes into arrays the caller keeps. Open addressing
// over one array, so that a row's look-up is about one probe into contiguous
// memory instead of a walk through separately allocated nodes. Every byte of
// an id goes into its hash: ids that differ only in their last bytes
// (counters, namespaced or time-ordered ids made in one burst) spread as
// well as random ones do.
class BindingIndex {
 public:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  struct Slot {
    Uuid id;
    bool used = false;
    std::uint32_t first_enabled = NONE;
    std::uint32_t first_value = NONE;
    std::uint32_t last_value = NONE;
  };

  // Room for `ids` distinct ids at most half full.
  explicit BindingIndex(std::size_t ids)
      : slots_(std::bit_ceil(2 * ids + 2)), mask_(slots_.size() - 1) {}

  // The slot of `id`, taken for it when it had none.
  Slot& claim(const Uuid& id) {
    for (std::size_t i = start(id);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.id = id;
        return slot;
      }
      if (slot.id == id) return slot;
    }
  }

  // The slot of `id`, or nullptr.
  const Slot* find(const Uuid& id) const {
    for (std::size_t i = start(id);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.id == id) return &slot;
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

  std::size_t start(const Uuid& id) const {
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, id.bytes.data(), sizeof high);
    std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
    return static_cast<std::size_t>(mix(high ^ mix(low))) & mask_;
  }

  std::vector<Slot> slots_;
  std::size_t mask_;
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_BINDING_INDEX_H_
