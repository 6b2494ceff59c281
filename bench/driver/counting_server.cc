// lumaket-bench-counting-server: the server as lumaket-mcp runs it, which at
// its end also writes how its searches were answered to standard error, as
// its last line: "snapshot counters: loads 3, answers 12 (reuses 9), ...".
// The server never reports these itself (its log holds exactly what the
// statements would log); the end-to-end benchmark runs this one so that its
// report says which way answered the requests it timed.
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/storage/snapshot/counters.h"
#include "mcp/allocator.h"

int main(int argc, char** argv) {
  lumaket::mcp::keep_freed_memory();
  const int code = lumaket::app::run_main(std::vector<std::string>(argv + 1, argv + argc));
  const std::string counters = lumaket::storage::process_snapshot_counters().summary();
  std::fprintf(stderr, "snapshot counters: %s\n", counters.c_str());
  return code;
}
