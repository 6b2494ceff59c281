#include <malloc.h>
#include <unistd.h>

#include "mcp/stdio_io.h"

namespace lumaket::mcp {

int stream_descriptor(std::FILE* stream) { return fileno(stream); }

long read_some(int fd, char* data, std::size_t size) {
  return static_cast<long>(::read(fd, data, size));
}

void lock_stream(std::FILE* stream) { flockfile(stream); }

void unlock_stream(std::FILE* stream) { funlockfile(stream); }

// glibc maps large blocks alone only below a threshold that it raises to the
// size of any mapped block freed; setting it fixes it.
void map_large_blocks_alone() { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

}  // namespace lumaket::mcp
