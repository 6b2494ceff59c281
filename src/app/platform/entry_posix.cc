// The process entry on POSIX: arguments arrive as bytes and are passed on
// unchanged.
#include <malloc.h>

#include <string>
#include <vector>

#include "app/platform/entry.h"

int main(int argc, char** argv) {
  // A search or category count over a large library allocates and frees tens
  // of megabytes per request. By default the allocator returns that memory
  // to the kernel after each request and takes page faults to get it back on
  // the next one, which cost as much as the SQL itself (bench/run). Keeping
  // freed memory in the process instead leaves the peak unchanged.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return lumaket::app::run_main(std::vector<std::string>(argv + 1, argv + argc));
}
