// The global operator new and delete of the test program, counting and
// failing allocations while an AllocationFault lives. Outside that they cost
// one relaxed load per call.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/allocation_faults.h"

namespace {

enum class Mode { Off, Nth, Budget };

struct State {
  std::atomic<Mode> mode{Mode::Off};
  std::uint64_t count = 0;
  std::uint64_t failures = 0;
  std::uint64_t fail_at = 0;
  std::int64_t held = 0;  // bytes allocated since arming, less those freed
  std::int64_t peak = 0;
  std::int64_t budget = 0;
};

State state;

bool should_fail(std::size_t size) {
  const Mode mode = state.mode.load(std::memory_order_relaxed);
  if (mode == Mode::Off) return false;
  ++state.count;
  const bool fail = mode == Mode::Nth
                        ? state.count == state.fail_at
                        : state.held + static_cast<std::int64_t>(size) > state.budget;
  if (fail) ++state.failures;
  return fail;
}

// As the standard operator new does: a failed allocation calls the
// new-handler, which may free memory and return (the allocation is tried
// again) or throw; without one it throws.
void* allocate(std::size_t size) {
  for (;;) {
    void* p = should_fail(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
      if (state.mode.load(std::memory_order_relaxed) != Mode::Off) {
        state.held += static_cast<std::int64_t>(malloc_usable_size(p));
        if (state.held > state.peak) state.peak = state.held;
      }
      return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) {
  if (p == nullptr) return;
  if (state.mode.load(std::memory_order_relaxed) != Mode::Off) {
    state.held -= static_cast<std::int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace lumaket::testing {

AllocationFault AllocationFault::nth(std::uint64_t nth) {
  state.count = state.failures = 0;
  state.held = state.peak = 0;
  state.fail_at = nth;
  state.mode.store(Mode::Nth, std::memory_order_relaxed);
  return AllocationFault();
}

AllocationFault AllocationFault::budget(std::size_t budget) {
  state.count = state.failures = 0;
  state.held = state.peak = 0;
  state.budget = static_cast<std::int64_t>(budget);
  state.mode.store(Mode::Budget, std::memory_order_relaxed);
  return AllocationFault();
}

AllocationFault::~AllocationFault() { state.mode.store(Mode::Off, std::memory_order_relaxed); }

std::uint64_t AllocationFault::count() const { return state.count; }
std::uint64_t AllocationFault::failures() const { return state.failures; }
std::size_t AllocationFault::peak() const { return static_cast<std::size_t>(state.peak); }

}  // namespace lumaket::testing
