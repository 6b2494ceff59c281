/*
 * Runs the stdio loop on given input and gathers what it wrote, returned and logged. run_lines
 * only binds the library and the write permission; run_lines_through puts the input in a scratch
 * file, serves it under a log capture and then reads the output file back.
 */
#include "support/run_lines.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "mcp/transport.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::testing {

namespace {

std::string read_all(std::FILE* file) {
  // Also flushes what the loop wrote, as C requires between writing and reading one stream.
  std::rewind(file);
  std::string bytes;
  char chunk[4096];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, count);
  return bytes;
}

std::vector<std::string> split_lines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    // A feed ends a line: "a\n\nb\n" gives "a", "" and "b", with no empty line after the last
    // feed. A tail without a feed is kept as a line.
    const auto feed = output.find('\n');
    lines.emplace_back(output.substr(0, feed));
    if (feed == std::string_view::npos) break;
    output.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace

RunOutcome run_lines(std::string_view input, storage::SnippetLibrary& library,
                     bool allow_writes) {
  return run_lines_through(input, [&](std::FILE* in, std::FILE* out) {
    return mcp::serve_stdio(in, out, library, allow_writes);
  });
}

RunOutcome run_lines_through(std::string_view input, const ServeStdio& serve) {
  RunOutcome outcome;
  // Temporary files rather than memory streams: the loop reads the input's
  // descriptor, which only a real file has.
  const ScratchFile in;
  const ScratchFile out;
  if (in.get() == nullptr || out.get() == nullptr) return outcome;
  std::fwrite(input.data(), 1, input.size(), in.get());
  std::rewind(in.get());  // flushes, and puts the descriptor at the start

  const LogCapture capture;
  outcome.result = serve(in.get(), out.get());
  outcome.log = capture.messages();
  outcome.raw_output = read_all(out.get());
  outcome.replies = split_lines(outcome.raw_output);
  return outcome;
}

}  // namespace lumaket::testing
