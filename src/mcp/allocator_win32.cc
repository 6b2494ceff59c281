#include "mcp/allocator.h"

namespace lumaket::mcp {

// The Windows heap keeps freed blocks for reuse without being asked.
void keep_freed_memory() {}

// The Windows heap gives blocks of this size their own virtual allocation
// and releases it on free already.
void map_large_blocks_alone() {}

}  // namespace lumaket::mcp
