#include <atomic>

#include "core/os_random_testing.h"

namespace lumaket {
namespace {

// Atomic so that reading it on every call costs one relaxed load and no
// lock, whatever thread asks for random bytes.
std::atomic<RandomSource> replacement{nullptr};

}  // namespace

void set_random_source_for_testing(RandomSource source) {
  replacement.store(source, std::memory_order_relaxed);
}

RandomSource random_source_for_testing() { return replacement.load(std::memory_order_relaxed); }

}  // namespace lumaket
