// The process entry on POSIX: arguments arrive as bytes and are passed on
// unchanged.
#include <string>
#include <vector>

#include "app/platform/entry.h"

int main(int argc, char** argv) {
  return lumaket::app::run_main(std::vector<std::string>(argv + 1, argv + argc));
}
