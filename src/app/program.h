#ifndef LUMAKET_APP_PROGRAM_H_
#define LUMAKET_APP_PROGRAM_H_

#include <string>
#include <vector>

namespace lumaket::app {

// The program after the operating system's entry point, the same on every
// system: prepares the standard streams, reads the command line, answers
// --help and --version itself, otherwise runs the server. `args` are the
// arguments without the program name, as UTF-8 bytes (on Windows converted
// from UTF-16, a lone surrogate kept as bytes that are not valid UTF-8). The
// only place that writes to standard error or chooses an exit code: returns
// 0 or 1.
int run_main(std::vector<std::string> args);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_PROGRAM_H_
