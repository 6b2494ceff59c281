#include "mcp/memory_reserve.h"

#include <exception>
#include <utility>

#include "mcp/allocator.h"

namespace lumaket::mcp {
namespace {

// The retry block covers a few small allocations; the unwind block the
// stacks that destroying a request's small JSON values takes: 16 bytes a
// child, a few kilobytes for a search's hundred summaries. Values that grow
// with the library or the request are held in JsonTrees, which take nothing
// to tear down.
constexpr std::size_t RETRY_BYTES = std::size_t{1} << 20;
constexpr std::size_t UNWIND_BYTES = std::size_t{2} << 20;

// Only the loop's thread allocates while a request is answered; the handler
// runs on whichever thread's allocation failed.
struct Blocks {
  bool active = false;
  bool failed = false;  // an allocation has failed while the reserve lived
  void* retry = nullptr;
  void* unwind = nullptr;
  std::new_handler previous = nullptr;
};
Blocks blocks;

// Through operator new, so that a test that replaces it counts the blocks
// as held memory; the nothrow form, since a block is only ever a wish.
void* take(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

bool give_back(void*& block) {
  if (block == nullptr) return false;
  ::operator delete(block);
  block = nullptr;
  return true;
}

// Called by operator new when an allocation fails; returning asks it to
// try again, throwing makes the allocation fail.
void on_allocation_failure() {
  if (!std::exchange(blocks.failed, true)) map_large_blocks_alone();
  if (std::uncaught_exceptions() > 0) {
    if (give_back(blocks.unwind) || give_back(blocks.retry)) return;
  } else if (give_back(blocks.retry)) {
    return;
  }
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() {
  blocks.active = true;
  replenish();
  blocks.previous = std::set_new_handler(on_allocation_failure);
}

MemoryReserve::~MemoryReserve() {
  std::set_new_handler(blocks.previous);
  give_back(blocks.retry);
  give_back(blocks.unwind);
  blocks = {};
}

bool MemoryReserve::replenish() {
  if (!blocks.active) return true;
  // The handler must not run for these: a block is only taken from memory
  // that is free.
  const std::new_handler handler = std::set_new_handler(nullptr);
  if (blocks.unwind == nullptr) blocks.unwind = take(UNWIND_BYTES);
  if (blocks.retry == nullptr) blocks.retry = take(RETRY_BYTES);
  std::set_new_handler(handler);
  return blocks.unwind != nullptr && blocks.retry != nullptr;
}

}  // namespace lumaket::mcp
