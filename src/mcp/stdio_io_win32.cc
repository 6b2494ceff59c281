#include <io.h>

#include "mcp/stdio_io.h"

namespace lumaket::mcp {

int stream_descriptor(std::FILE* stream) { return _fileno(stream); }

long read_some(int fd, char* data, std::size_t size) {
  // _read takes an unsigned count; one call never needs more than 1 GiB.
  constexpr std::size_t MAX_READ = 1u << 30;
  return _read(fd, data, static_cast<unsigned>(size < MAX_READ ? size : MAX_READ));
}

void lock_stream(std::FILE* stream) { _lock_file(stream); }

void unlock_stream(std::FILE* stream) { _unlock_file(stream); }

}  // namespace lumaket::mcp
