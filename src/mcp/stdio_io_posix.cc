/*
 * POSIX side of raw reads and stream locks; read_some may return fewer bytes than asked, or -1.
 */
#include <unistd.h>

#include "mcp/stdio_io.h"

namespace lumaket::mcp {

int stream_descriptor(std::FILE* stream) { return fileno(stream); }

long read_some(int fd, char* data, std::size_t size) {
  return static_cast<long>(::read(fd, data, size));
}

void lock_stream(std::FILE* stream) { flockfile(stream); }

void unlock_stream(std::FILE* stream) { funlockfile(stream); }

}  // namespace lumaket::mcp
