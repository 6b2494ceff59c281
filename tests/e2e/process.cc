// The parts of the process harness that do not depend on the platform.
#include "e2e/process.h"

#include <gtest/gtest.h>

#include "core/storage/library.h"

namespace lumaket::testing {

using Clock = std::chrono::steady_clock;

std::optional<std::string> ServerProcess::read_line() {
  const auto deadline = Clock::now() + PROCESS_DEADLINE;
  std::string_view nothing;
  // Only new bytes are searched, so a line of many megabytes arriving in
  // small reads costs linear time.
  std::size_t searched = 0;
  auto end = out_buffer_.find('\n');
  while (end == std::string::npos && output_open()) {
    // Taken before the read: with ten bytes buffered and "ab" plus a line feed arriving, the
    // search resumes at 10 and finds 12.
    searched = out_buffer_.size();
    if (!pump(nothing, deadline)) {
      ADD_FAILURE() << "timed out waiting for a line from the server";
      return std::nullopt;
    }
    end = out_buffer_.find('\n', searched);
  }
  // Without a line feed this is reached only once the output has closed. The exchange empties the
  // buffer, so the call after the unterminated rest returns none.
  if (end == std::string::npos) {
    if (out_buffer_.empty()) return std::nullopt;
    return std::exchange(out_buffer_, {});
  }
  std::string line = out_buffer_.substr(0, end);
  out_buffer_.erase(0, end + 1);
  return line;
}

ProcessResult run_process(const ProcessSpec& spec, std::string_view input) {
  ServerProcess child(spec);
  child.send(input);
  // Has to come before wait(): a server that reads until end of input would otherwise not exit,
  // and wait() would run into its deadline.
  child.close_input();
  return child.wait();
}

std::filesystem::path TestHome::data_dir() const {
  return root() / "local" / "Tavrimonics" / "Lumaket" / "data";
}

std::filesystem::path TestHome::default_library() const { return data_dir() / "lumaket.db"; }

std::filesystem::path TestHome::log_file() const { return data_dir() / "lumaket-mcp.log"; }

void create_library(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // u8string() yields UTF-8 on every platform, which string() does not promise on Windows; its
  // char8_t units are copied into a plain string for the call.
  const std::u8string utf8 = path.u8string();
  auto library = storage::open_snippet_database(std::string(utf8.begin(), utf8.end()));
  if (!library) ADD_FAILURE() << "cannot create a library: " << library.error().chain();
}

}  // namespace lumaket::testing
