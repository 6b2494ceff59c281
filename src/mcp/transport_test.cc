#include "mcp/transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/run_lines.h"
#include "support/temp_library.h"

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::run_lines;
using testing::TempLibrary;

constexpr char PONG_1[] = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// Framing only: what each line means is dispatch_test.cc's.
TEST(ServeStdio, AnswersEachLineExactly) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", std::string(PONG_1) + "\n"},
      // CR LF ends a line like LF alone.
      {"{\"id\":1,\"method\":\"ping\"}\r\n", std::string(PONG_1) + "\n"},
      // A last line without a line feed is still answered.
      {"{\"id\":1,\"method\":\"ping\"}", std::string(PONG_1) + "\n"},
      // Blank lines, including Unicode White_Space only (U+3000, U+00A0).
      {"\n \t \r\n\xE3\x80\x80\xC2\xA0\n\r\n", ""},
      // A message that gets no reply writes nothing, not even a line feed.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", ""},
  };
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto run = run_lines(c.input, lib.library(), false);
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.raw_output, c.output);
  }
}

TEST(ServeStdio, AnswersInOrderAndEndsNormallyAtEndOfInput) {
  TempLibrary lib;
  const auto run = run_lines(
      "{\"id\":1,\"method\":\"ping\"}\n\n{\"method\":\"x\"}\n{\"id\":2,\"method\":\"ping\"}\n",
      lib.library(), false);
  EXPECT_TRUE(run.result.has_value());
  EXPECT_EQ(run.replies, (std::vector<std::string>{
                             PONG_1, R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
}

TEST(ServeStdio, ReadsALineOfAnyLength) {
  TempLibrary lib;
  const std::string big(50 * 1024 * 1024, 'x');
  const auto run = run_lines("{\"id\":1,\"method\":\"ping\",\"params\":\"" + big +
                                 "\"}\n{\"id\":2,\"method\":\"ping\"}",
                             lib.library(), false);
  EXPECT_TRUE(run.result.has_value());
  EXPECT_EQ(run.replies, (std::vector<std::string>{
                             PONG_1, R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
}

// Bytes that are not UTF-8 end the loop, also on a line that would be blank
// or is the unterminated last one; lines before it are answered.
TEST(ServeStdio, FailsOnInvalidUtf8) {
  const std::string cases[] = {
      "{\"id\":2,\"method\":\"p\xFFing\"}\n{\"id\":3,\"method\":\"ping\"}\n",
      " \xC0\x80\n",
      "\xE2\x82",
  };
  TempLibrary lib;
  for (const std::string& tail : cases) {
    SCOPED_TRACE(tail);
    const auto run = run_lines("{\"id\":1,\"method\":\"ping\"}\n" + tail, lib.library(), false);
    EXPECT_EQ(run.replies, std::vector<std::string>{PONG_1});
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().chain(),
              "stdio transport failed: stream did not contain valid UTF-8");
  }
}

TEST(ServeStdio, FailsWhenAReplyCannotBeWritten) {
  TempLibrary lib;
  const auto file = lib.folder() / "read-only";
  std::fclose(std::fopen(file.string().c_str(), "w"));
  const testing::ScratchFile in;
  std::FILE* out = std::fopen(file.string().c_str(), "r");
  ASSERT_NE(in.get(), nullptr);
  ASSERT_NE(out, nullptr);
  std::fputs("{\"id\":1,\"method\":\"ping\"}\n", in.get());
  std::rewind(in.get());

  const auto result = serve_stdio(in.get(), out, lib.library(), false);
  std::fclose(out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(),
            std::string("stdio transport failed: ") + std::strerror(EBADF));
}

#ifndef _WIN32
TEST(ServeStdio, FailsWhenInputCannotBeRead) {
  TempLibrary lib;
  // Reading a directory is an operating-system error on POSIX systems.
  std::FILE* in = std::fopen(lib.folder().string().c_str(), "r");
  const testing::ScratchFile out;
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out.get(), nullptr);
  const auto result = serve_stdio(in, out.get(), lib.library(), false);
  std::fclose(in);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(),
            std::string("stdio transport failed: ") + std::strerror(EISDIR));
}

// The next line from `fd`, waiting at most ten seconds for it.
std::string read_line_within_seconds(int fd) {
  std::string line;
  char c;
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10'000) != 1 || read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

// A host writes a request and waits for its answer before writing more: the
// reply must come while the input is still open.
TEST(ServeStdio, AnswersBeforeTheInputEnds) {
  TempLibrary lib;
  int requests[2];
  int replies[2];
  ASSERT_EQ(pipe(requests), 0);
  ASSERT_EQ(pipe(replies), 0);
  std::FILE* in = fdopen(requests[0], "r");
  std::FILE* out = fdopen(replies[1], "w");
  Result<void> result;
  std::thread server([&] { result = serve_stdio(in, out, lib.library(), false); });

  const std::string request = "{\"id\":1,\"method\":\"ping\"}\n";
  EXPECT_EQ(write(requests[1], request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(read_line_within_seconds(replies[0]), PONG_1);

  close(requests[1]);
  server.join();
  EXPECT_TRUE(result.has_value());
  std::fclose(in);
  std::fclose(out);
  close(replies[0]);
}
#endif

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
