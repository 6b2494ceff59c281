#ifndef LUMAKET_APP_PLATFORM_ENTRY_H_
#define LUMAKET_APP_PLATFORM_ENTRY_H_

#include <string>
#include <vector>

namespace lumaket::app {

// The program after the operating system's entry point: `args` are the
// arguments without the program name, as UTF-8 bytes (on Windows converted
// from UTF-16, a lone surrogate kept as bytes that are not valid UTF-8).
// Returns the exit code, 0 or 1.
int run_main(std::vector<std::string> args);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_PLATFORM_ENTRY_H_
