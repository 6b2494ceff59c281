#ifndef LUMAKET_MCP_ALLOCATOR_H_
#define LUMAKET_MCP_ALLOCATOR_H_

// Every setting this process makes of the C library's allocator, in one
// place (allocator_posix.cc, allocator_win32.cc): the ones made at start-up
// for serving, and the one the memory reserve makes once an allocation has
// failed.
namespace lumaket::mcp {

// For serving: memory a request frees stays in the process for the next
// one, instead of going back to the system after every request. Called
// once, by the process entry, before anything else runs (on Windows the
// heap does so by itself, and the entry does not ask).
void keep_freed_memory();

// From now on, every block of 1 MiB or more is mapped on its own and
// unmapped when freed, so that what a failed request frees goes back to the
// system whole instead of staying in the heap in pieces.
void map_large_blocks_alone();

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_ALLOCATOR_H_
