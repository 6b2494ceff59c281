#ifndef LUMAKET_TESTS_SUPPORT_ALLOCATION_FAULTS_H_
#define LUMAKET_TESTS_SUPPORT_ALLOCATION_FAULTS_H_

#include <cstddef>
#include <cstdint>

// Failing allocations on purpose. On POSIX systems the test program
// replaces the global operator new (allocation_faults_posix.cc); while a
// fault is armed, an allocation it picks fails as in a full address space:
// the new-handler is called, and without one (or when it throws) the
// allocation throws std::bad_alloc, as the standard library and
// nlohmann::json then do. SQLite allocates through malloc and is not
// touched. One fault at a time; the test program runs single-threaded while
// one is armed.
namespace lumaket::testing {

// Counts the allocations made while it lives, and fails the one it is set
// to fail.
class AllocationFault {
 public:
  // Fails only the `nth` allocation from now (1 is the next); every other
  // succeeds. 0 fails none and only counts.
  static AllocationFault nth(std::uint64_t nth);
  // Fails every allocation that would take the bytes allocated since now,
  // and not freed yet, above `budget`: an address space that runs out and
  // is free again once the memory a failure unwound is released.
  static AllocationFault budget(std::size_t budget);

  ~AllocationFault();
  AllocationFault(AllocationFault&&) = delete;

  // Allocations asked for so far, failed ones included.
  std::uint64_t count() const;
  // Allocations that were failed.
  std::uint64_t failures() const;
  // The most bytes held at once since it was made (allocation sizes as the
  // allocator rounds them).
  std::size_t peak() const;

 private:
  AllocationFault() = default;
};

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_ALLOCATION_FAULTS_H_
