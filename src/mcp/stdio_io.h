#ifndef LUMAKET_MCP_STDIO_IO_H_
#define LUMAKET_MCP_STDIO_IO_H_

#include <cstddef>
#include <cstdio>

// The few C-library calls of the transport whose names differ between the
// platforms (stdio_io_posix.cc, stdio_io_win32.cc).
namespace lumaket::mcp {

// The descriptor behind `stream`.
int stream_descriptor(std::FILE* stream);

// Reads at most `size` bytes that are ready on `fd`, waiting for at least
// one: the count, 0 at end of input, or -1 with errno set.
long read_some(int fd, char* data, std::size_t size);

// The stream's lock, so that nothing else in the process uses it meanwhile.
void lock_stream(std::FILE* stream);
void unlock_stream(std::FILE* stream);

}  // namespace lumaket::mcp

#endif  // LUMAKET_MCP_STDIO_IO_H_
