#include "mcp/transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "support/run_lines.h"
#include "support/temp_library.h"

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace lumaket::mcp {
namespace {

using testing::run_lines;
using testing::TempLibrary;

constexpr char PONG_1[] = R"({"id":1,"jsonrpc":"2.0","result":{}})";

std::string nested_ping(int arrays) {
  return R"({"id":1,"method":"ping","params":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}\n";
}

TEST(ServeStdio, AnswersEachLineExactly) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", std::string(PONG_1) + "\n"},
      // CR LF framing; no jsonrpc member; params of ping ignored.
      {"{\"id\":1,\"method\":\"ping\"}\r\n", std::string(PONG_1) + "\n"},
      {"{\"id\":1,\"jsonrpc\":\"1.0\",\"method\":\"ping\",\"params\":[3]}\n",
       std::string(PONG_1) + "\n"},
      // A last line without a line feed is still answered.
      {"{\"id\":1,\"method\":\"ping\"}", std::string(PONG_1) + "\n"},
      // Blank lines, including Unicode White_Space only (U+3000, U+00A0).
      {"\n \t \r\n\xE3\x80\x80\xC2\xA0\n\r\n", ""},
      // Notifications, known or not, and messages without a string method.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", ""},
      {"{\"method\":\"initialize\",\"params\":{}}\n", ""},
      {"{\"method\":\"resources/list\"}\n", ""},
      {"{\"id\":4,\"result\":{}}\n", ""},
      {"{\"id\":4,\"method\":7}\n", ""},
      // The id comes back unchanged, whatever it is.
      {"{\"id\":\"a\\u00e9\",\"method\":\"ping\"}\n",
       "{\"id\":\"a\xC3\xA9\",\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"{\"id\":{\"z\":[1,null],\"a\":-2},\"method\":\"ping\"}\n",
       "{\"id\":{\"a\":-2,\"z\":[1,null]},\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"{\"id\":null,\"method\":\"ping\"}\n", "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"{\"id\":1e2,\"method\":\"ping\"}\n", "{\"id\":100.0,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      {"{\"id\":1,\"id\":2,\"method\":\"ping\"}\n", "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
      // Errors.
      {"{\"id\":8,\"method\":\"resources/list\"}\n",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: resources/list\"},"
       "\"id\":8,\"jsonrpc\":\"2.0\"}\n"},
      {"{\"id\":8,\"method\":\"Ping\"}\n",
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found: Ping\"},"
       "\"id\":8,\"jsonrpc\":\"2.0\"}\n"},
      {"[]\n",
       "{\"error\":{\"code\":-32600,\"message\":\"Expected a JSON-RPC object\"},"
       "\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {"[{\"id\":1,\"method\":\"ping\"}]\n",
       "{\"error\":{\"code\":-32600,\"message\":\"Expected a JSON-RPC object\"},"
       "\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {"hello\n",
       "{\"error\":{\"code\":-32700,\"message\":\"Invalid JSON: expected value at line 1 "
       "column 1\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"},
      {nested_ping(126), std::string(PONG_1) + "\n"},
  };
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto run = run_lines(c.input, lib.library(), false);
    EXPECT_TRUE(run.result.has_value());
    EXPECT_EQ(run.raw_output, c.output);
  }
}

TEST(ServeStdio, ReportsTheReadersFault) {
  struct Case {
    std::string input;
    std::string message_start;
  };
  const Case cases[] = {
      {"{\"id\":1,\"method\":\"ping\"} {\"id\":2,\"method\":\"ping\"}\n",
       "Invalid JSON: trailing characters at line 1 column "},
      {nested_ping(127), "Invalid JSON: recursion limit exceeded at line 1 column "},
      {"{\"id\":1,\"method\":\"ping\"\n", "Invalid JSON: EOF while parsing an object at line 1"},
  };
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto run = run_lines(c.input, lib.library(), false);
    ASSERT_EQ(run.replies.size(), 1u);
    const auto reply = nlohmann::json::parse(run.replies[0]);
    EXPECT_EQ(reply["id"], nullptr);
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(c.message_start))
        << reply["error"]["message"];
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

TEST(ServeStdio, ListsToolsWhateverTheParams) {
  TempLibrary lib;
  const auto run = run_lines(
      "{\"id\":1,\"method\":\"tools/list\",\"params\":{\"cursor\":\"abc\"}}\n"
      "{\"id\":1,\"method\":\"tools/list\",\"params\":7}\n",
      lib.library(), true);
  ASSERT_EQ(run.replies.size(), 2u);
  EXPECT_EQ(run.replies[0], run.replies[1]);
  const auto result = nlohmann::json::parse(run.replies[0])["result"];
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result["tools"].size(), 5u);
}

// The written-once tools/list reply must be byte for byte the reply that
// handle_message builds, whatever the id and the mode.
TEST(ReplyLine, IsTheCompactFormOfHandleMessage) {
  TempLibrary lib;
  const std::string lines[] = {
      R"({"id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":"\u00e9\"x","method":"tools/list","params":{"cursor":"c"}})",
      R"({"id":{"z":[1e2,null],"a":-0},"method":"tools/list"})",
      R"({"id":null,"method":"tools/list"})",
      R"({"method":"tools/list"})",
      R"({"id":2,"method":"ping"})",
      R"({"id":3,"method":"tools/call","params":{"name":"list_categories"}})",
      R"([{"id":1,"method":"tools/list"}])",
      R"({"id":1,"method":"tools/list")",
  };
  for (const bool allow_writes : {false, true}) {
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const auto expected = handle_message(line, lib.library(), allow_writes);
      const auto written = reply_line(line, lib.library(), allow_writes);
      ASSERT_EQ(written.has_value(), expected.has_value());
      if (expected) {
        EXPECT_EQ(*written, write_compact(*expected));
      }
    }
  }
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

}  // namespace
}  // namespace lumaket::mcp
