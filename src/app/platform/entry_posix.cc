// The process entry on POSIX: arguments arrive as bytes and are passed on
// unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "mcp/allocator.h"

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A host may start the server with some of descriptors 0 to 2 closed. The
// next file opened would then take the lowest free number: the log file
// could become standard output and receive every reply, full phrases
// included. So each missing one is taken by /dev/null before anything else
// is opened. Returns whether standard output was open.
bool claim_standard_descriptors() {
  const bool output_open = is_open(STDOUT_FILENO);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (is_open(fd)) continue;
    // open() returns the lowest free descriptor, which is `fd` itself.
    if (open("/dev/null", O_RDWR) != fd) return false;
  }
  return output_open;
}

}  // namespace

int main(int argc, char** argv) {
  // Without standard output no reply can ever reach the host: that is the
  // transport failing, not a server to run.
  if (!claim_standard_descriptors()) {
    std::fputs("lumaket-mcp: stdio transport failed: standard output is not open\n", stderr);
    return 1;
  }
  lumaket::mcp::keep_freed_memory();
  return lumaket::app::run_main(std::vector<std::string>(argv + 1, argv + argc));
}
