#ifndef LUMAKET_CORE_STORAGE_SNAPSHOT_BINDING_INDEX_H_
#define LUMAKET_CORE_STORAGE_SNAPSHOT_BINDING_INDEX_H_

#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/storage/snapshot/seeded_hash.h"
#include "core/uuid.h"

// The snapshot's indexes of bindings, used only while a snapshot is read.
namespace lumaket::storage {

// Chains of indexes (into arrays the caller keeps) by key: for each key the
// first and the last index given for it. Open addressing over one array, so
// that a look-up is about one probe into contiguous memory instead of a walk
// through separately allocated nodes. Every byte of a key goes into its
// hash, with the process's secret (seeded_hash.h): keys that differ only in
// their last bytes (counters, namespaced or time-ordered ids made in one
// burst) spread as well as random ones do, and no keys can be chosen to
// collide. `Key` is Uuid or std::string_view (whose text must outlive the
// index).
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
      : slots_(std::bit_ceil(2 * keys + 2)), mask_(slots_.size() - 1) {}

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
  std::size_t start(const Key& key) const {
    return static_cast<std::size_t>(seeded_hash(key)) & mask_;
  }

  std::vector<Slot> slots_;
  std::size_t mask_;
};

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SNAPSHOT_BINDING_INDEX_H_
