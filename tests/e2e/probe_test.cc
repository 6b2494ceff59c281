// How hosts that speak a newer protocol revision open a connection: a
// server/discover request first, which the server does not know, then the
// initialize handshake on the same process. Some hosts write initialize
// before the probe's reply has arrived; some probe with a copy of the
// server that reads one reply and closes its input. Raw lines in, raw lines
// out, through the built executable.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/log_records.h"
#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// A probe as a client of the newer revision writes it: a string id and the
// full per-request _meta envelope.
const std::string DISCOVER =
    R"({"jsonrpc":"2.0","id":"discover-1","method":"server/discover","params":{"_meta":{)"
    R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"host","version":"2.0.0"},)"
    R"("io.modelcontextprotocol/clientCapabilities":{"elicitation":{},"roots":{}},)"
    R"("io.modelcontextprotocol/logLevel":"info"}}})";

// A server/discover request with the string id `id` and `params` as written.
std::string discover_with(std::string_view id, std::string_view params) {
  return R"({"jsonrpc":"2.0","id":")" + std::string(id) +
         R"(","method":"server/discover","params":)" + std::string(params) + "}";
}

std::string discover_not_found(std::string_view id) {
  return rpc_error_reply("\"" + std::string(id) + "\"", -32601,
                         "Method not found: server/discover");
}

// The session a host falls back to after the probe.
const std::string FALLBACK_INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"host","version":"2.0.0"}}})";
const std::string FALLBACK_INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string FALLBACK_TOOLS_LIST = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string FALLBACK_SEARCH = tool_call_line(3, "search_snippets", R"({"query":"regards"})");

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(DiscoverProbe, IsRefusedAndChangesNothingAfterIt) {
  TestHome home;
  const std::filesystem::path db = home.default_library();
  create_library(db);
  ASSERT_EQ(exec_on_file(db, "INSERT INTO snippets(id, title, category, replacement, scope, "
                             "enabled, favorite, version, updated_at) VALUES "
                             "('7d2e1c40-5b3a-4f1e-9c8d-2a1b0c9d8e71', 'Signature', 'Email', "
                             "'Kind regards', 'personal', 1, 0, 1, 0);"),
            "");

  // What a server that never saw a probe answers to the same session: the
  // replies after a probe must be these, byte for byte.
  const ProcessResult fresh_run =
      run_process(home.spec(), FALLBACK_INITIALIZE + "\n" + FALLBACK_INITIALIZED + "\n" +
                                   FALLBACK_TOOLS_LIST + "\n" + FALLBACK_SEARCH + "\n");
  const std::vector<std::string> fresh = output_lines(fresh_run.out);
  ASSERT_EQ(fresh.size(), 3u) << fresh_run.out;
  const auto found = tool_success(fresh[2]);
  ASSERT_TRUE(found.has_value()) << fresh[2];
  ASSERT_EQ(member_value(*found, "total"), 1) << fresh[2];

  struct Exchange {
    std::string write;                 // written whole, before any reply is read
    std::vector<std::string> replies;  // the lines it is owed, in order
  };
  struct Case {
    const char* name;
    std::vector<Exchange> exchanges;
    std::vector<std::string> tool_calls;  // log records between start and exit
  };
  const std::string not_found = discover_not_found("discover-1");
  const Case cases[] = {
      {"the host falls back to initialize on the same process",
       {{DISCOVER + "\n", {not_found}},
        {FALLBACK_INITIALIZE + "\n", {fresh[0]}},
        {FALLBACK_INITIALIZED + "\n" + FALLBACK_TOOLS_LIST + "\n", {fresh[1]}},
        {FALLBACK_SEARCH + "\n", {fresh[2]}}},
       {"[INFO] mcp tool call: search_snippets"}},
      {"initialize written before the probe's reply",
       {{DISCOVER + "\n" + FALLBACK_INITIALIZE + "\n", {not_found, fresh[0]}}},
       {}},
      {"a probe copy that reads one reply and closes its input",
       {{DISCOVER + "\n", {not_found}}},
       {}},
      {"params or _meta that are not objects",
       {{discover_with("p1", R"("x")") + "\n" + discover_with("p2", "[]") + "\n" +
             discover_with("p3", "7") + "\n" + discover_with("p4", "null") + "\n" +
             discover_with("p5", R"({"_meta":"x"})") + "\n" +
             discover_with("p6", R"({"_meta":[]})") + "\n" +
             discover_with("p7", R"({"_meta":null})") + "\n",
         {discover_not_found("p1"), discover_not_found("p2"), discover_not_found("p3"),
          discover_not_found("p4"), discover_not_found("p5"), discover_not_found("p6"),
          discover_not_found("p7")}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.log_file());
    ServerProcess server(home.spec());
    for (const Exchange& exchange : c.exchanges) {
      server.send(exchange.write);
      for (const std::string& reply : exchange.replies) {
        EXPECT_EQ(server.read_line().value_or("(no reply)"), reply);
      }
    }
    server.close_input();
    const ProcessResult result = server.wait();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(query_file_text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_file_text(db, "SELECT group_concat(title) FROM snippets"), "Signature");
    std::vector<std::string> log = {"[INFO] lumaket-mcp 1.0.0 serving " + db.string() +
                                    " (read-only)"};
    log.insert(log.end(), c.tool_calls.begin(), c.tool_calls.end());
    log.push_back("[INFO] lumaket-mcp exiting: client closed the connection");
    EXPECT_EQ(log_messages(read_file_bytes(home.log_file())), log);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
