// glibc maps a block on its own when it is at least M_MMAP_THRESHOLD large,
// and gives the top of the heap back to the system once more than
// M_TRIM_THRESHOLD of it is free. Left to itself it raises the first
// threshold to the size of each mapped block that is freed; setting either
// threshold turns that off for the life of the process. So from start-up on
// both thresholds are exactly the values set here, and change only when
// map_large_blocks_alone() lowers the first.
#include <malloc.h>

#include "mcp/allocator.h"

namespace lumaket::mcp {

// A search or category count over a large library allocates and frees tens
// of megabytes per request. By default that memory goes back to the kernel
// after each request and comes back through page faults on the next one,
// which cost as much as the SQL itself (bench/run). Blocks below 32 MiB (the
// largest threshold glibc accepts) come from the heap and stay there, and
// the heap is never trimmed; the peak is the same, since a request's memory
// is reused by the next.
void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void map_large_blocks_alone() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace lumaket::mcp
