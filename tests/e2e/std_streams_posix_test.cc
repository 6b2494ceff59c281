// The server started with some of its standard descriptors closed, as a
// careless host may start it: its own files must never take their place.
#include <gtest/gtest.h>

#include <string>

#include "e2e/process.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

const std::string PING_REQUEST = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string PONG_REPLY = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

// The server run by a shell that first closes what `redirect` says
// (">&-", "<&-", "2>&-").
ProcessSpec with_closed(const TestHome& home, const std::string& redirect) {
  ProcessSpec spec = home.spec({"-c", "exec \"$0\" \"$@\" " + redirect, LUMAKET_MCP_EXE});
  spec.program = "/bin/sh";
  return spec;
}

TEST(StandardStreams, ClosedOutputFailsBeforeAnythingIsWritten) {
  TestHome home;
  create_library(home.default_library());
  const ProcessResult result = run_process(with_closed(home, ">&-"), PING_REQUEST + "\n");
  EXPECT_EQ(result.err, "lumaket-mcp: stdio transport failed: standard output is not open\n");
  EXPECT_EQ(result.exit_code, 1);
  // Nothing was served: no reply went into the log in place of the host's
  // standard output.
  EXPECT_EQ(read_file_bytes(home.log_file()).find("jsonrpc"), std::string::npos);
}

TEST(StandardStreams, ClosedInputIsTheEndOfInput) {
  TestHome home;
  create_library(home.default_library());
  const ProcessResult result = run_process(with_closed(home, "<&-"), PING_REQUEST + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(read_file_bytes(home.log_file()).find("exiting: client closed the connection"),
            std::string::npos);
}

TEST(StandardStreams, ClosedErrorStillServesAndLogsOnlyRecords) {
  TestHome home;
  create_library(home.default_library());
  const ProcessResult served = run_process(with_closed(home, "2>&-"), PING_REQUEST + "\n");
  EXPECT_EQ(served.out, PONG_REPLY);
  EXPECT_EQ(served.exit_code, 0);
  // A fatal error goes to the log as a record, and its standard error copy
  // nowhere: not into the log file.
  const ProcessResult failed = run_process(with_closed(home, "2>&-"), "{\"id\":\xFF}\n");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(read_file_bytes(home.log_file()).find("lumaket-mcp: stdio"), std::string::npos);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
