// Hostile input through the real process: each bad line gets its error reply
// and the server keeps answering; nothing crashes, hangs or runs out of
// stack.
#include <gtest/gtest.h>

#include <string>

#include "e2e/process.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// `description` goes into the reply unescaped, so a backslash in it has to be passed doubled, as
// the control character case does. The id is null because a line that does not parse has none to
// give back.
std::string parse_error(const std::string& description) {
  return R"({"error":{"code":-32700,"message":"Invalid JSON: )" + description +
         R"("},"id":null,"jsonrpc":"2.0"})";
}

TEST(Robustness, HostileLinesEachGetTheirReply) {
  TestHome home;
  create_library(home.default_library());
  const std::string huge_name(50 * 1024 * 1024, 'x');
  struct Case {
    std::string name;
    std::string line;
    std::string reply;
  };
  // Columns count bytes from 1. In {"a":"x the NUL that follows is the eighth byte, hence column
  // 8; that string is built with the explicit length 11, as a plain literal would end at the NUL.
  // For the arrays, the 128th bracket is the one refused.
  const Case cases[] = {
      {"50 MB method name", R"({"jsonrpc":"2.0","id":2,"method":")" + huge_name + "\"}",
       R"({"error":{"code":-32601,"message":"Method not found: )" + huge_name +
           R"("},"id":2,"jsonrpc":"2.0"})"},
      {"NUL bytes", std::string(3, '\0'), parse_error("expected value at line 1 column 1")},
      {"NUL in a string", std::string("{\"a\":\"x\0y\"}", 11),
       parse_error(R"(control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8)")},
      {"100000 arrays", std::string(100000, '['),
       parse_error("recursion limit exceeded at line 1 column 128")},
      {"100000 objects", [] {
         std::string s;
         // One level is the 5 bytes {"a": so the 128th brace stands at 127 * 5 + 1 = 636, the
         // column in the expected reply.
         for (int i = 0; i < 100000; ++i) s += R"({"a":)";
         return s;
       }(),
       parse_error("recursion limit exceeded at line 1 column 636")},
  };
  ServerProcess server(home.spec());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.send_line(c.line);
    const auto reply = server.read_line();
    ASSERT_TRUE(reply);
    // Compared with == inside EXPECT_TRUE so that a mismatch prints 200 bytes, not two 50 MB
    // strings.
    EXPECT_TRUE(*reply == c.reply) << reply->substr(0, 200);
    // A second reply to the bad line would be read here in place of the ping's, so this also
    // checks that requests and replies stay in step.
    server.send_line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    EXPECT_EQ(server.read_line(), R"({"id":9,"jsonrpc":"2.0","result":{}})");
  }
  server.close_input();
  const ProcessResult result = server.wait();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Robustness, LargeInputAndOutputThroughRunProcess) {
  // Written in one go while the replies pile up unread by the server's
  // client: the harness must drain output while it writes.
  TestHome home;
  create_library(home.default_library());
  std::string input;
  std::string expected;
  const std::string name(64 * 1024, 'm');
  // 200 names of 64 KiB make about 12.5 MiB in each direction. `expected` is joined in id order,
  // so replies out of request order fail too.
  for (int id = 0; id < 200; ++id) {
    input += R"({"id":)" + std::to_string(id) + R"(,"method":")" + name + "\"}\n";
    expected += R"({"error":{"code":-32601,"message":"Method not found: )" + name + R"("},"id":)" +
                std::to_string(id) + R"(,"jsonrpc":"2.0"})" + "\n";
  }
  const ProcessResult result = run_process(home.spec(), input);
  EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes";
  EXPECT_EQ(result.exit_code, 0);
}

TEST(ServerProcess, KilledServerEndsBySignal) {
  TestHome home;
  create_library(home.default_library());
  ServerProcess server(home.spec());
  server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // Reading the reply first makes sure the server is up and serving when the signal arrives.
  EXPECT_EQ(server.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  server.kill(KILL_SIGNAL);
  const ProcessResult result = server.wait();
  EXPECT_EQ(result.signal, KILL_SIGNAL);
  EXPECT_EQ(result.exit_code, -1);
  // Killed from outside, the server writes no exit line.
  EXPECT_EQ(read_file_bytes(home.log_file()).find("exiting"), std::string::npos);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
