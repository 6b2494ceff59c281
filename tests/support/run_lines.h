#ifndef LUMAKET_TESTS_SUPPORT_RUN_LINES_H_
#define LUMAKET_TESTS_SUPPORT_RUN_LINES_H_

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/library.h"

namespace lumaket::testing {

// What one run of the stdio loop did.
struct RunOutcome {
  std::vector<std::string> replies;  // each output line without its line feed
  std::string raw_output;            // every byte written, line feeds included
  Result<void> result;               // what serve_stdio returned
  std::vector<std::string> log;      // "[LEVEL] message", in order
};

// Feeds `input` (bytes exactly as given) to serve_stdio through temporary
// files and collects its output, result and log records. A test failure is
// recorded when a temporary file cannot be made.
RunOutcome run_lines(std::string_view input, storage::SnippetLibrary& library,
                     bool allow_writes);

// The same, with the loop run by `serve`, which gets the input and output
// streams and must hand them to serve_stdio: a test can so put the loop,
// and nothing of the harness, in a state of its own.
using ServeStdio = std::function<Result<void>(std::FILE* in, std::FILE* out)>;
RunOutcome run_lines_through(std::string_view input, const ServeStdio& serve);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_RUN_LINES_H_
