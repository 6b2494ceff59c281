#ifndef LUMAKET_MCP_MEMORY_RESERVE_H_
#define LUMAKET_MCP_MEMORY_RESERVE_H_

#include <new>

// Memory held back for the moments after an allocation fails. A failed
// allocation is std::bad_alloc, which a request turns into an error reply;
// but some code must allocate where it cannot fail: nlohmann::json's
// destructor allocates a stack for the children of an array or object (so
// a request unwinding from std::bad_alloc allocates while it frees), and a
// failure there ends the process. Values that may be large are taken apart
// without allocating instead (json_tree.h); for the small ones, while a
// MemoryReserve lives, the process keeps two blocks back and a new-handler
// hands them out:
//   - while an exception unwinds, anything held back, so that the
//     destructors it runs find room;
//   - otherwise the first block once: the allocation that failed is tried
//     again, which covers an allocating destructor in ordinary flow; after
//     that a failure throws, and the request unwinds with the second block.
// Between requests, replenish() takes back what was handed out; when memory
// is too short even for that, the stdio loop frees the library's snapshot
// first, so that no request runs without the blocks.
//
// From the first allocation that fails on, blocks of a megabyte and more are
// also mapped on their own and handed back to the system when freed
// (map_large_blocks_alone). Until then the process keeps every block below
// 32 MiB in its heap (keep_freed_memory), so that a request reuses what the
// last one freed; but the large blocks freed by a failed request would stay
// there, in pieces too small for the next large block, and under an
// address-space limit later requests would fail that a fresh process
// answers. Not from the start: mapping each large block afresh costs page
// faults on every request that builds large results.
namespace lumaket::mcp {

class MemoryReserve {
 public:
  // Takes the blocks (as far as memory allows) and installs the handler.
  MemoryReserve();
  // Restores the previous handler and frees the blocks.
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  // Takes again the blocks handed out, as far as memory allows; whether
  // both are held now. True while no MemoryReserve lives.
  static bool replenish();
};

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_MEMORY_RESERVE_H_
