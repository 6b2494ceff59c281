/*
 * Drives call_tool against real snippet libraries and checks three things together: the returned
 * value, the reply text and the log lines. Calls go through one helper, which turns the filled
 * ReplyLine into a string or passes on the RpcError. The cases separate calls that are refused
 * before a tool runs, which give an RpcError and leave the reply empty, from tools that ran and
 * failed, which give an ordinary result with isError true. Expected texts are written out in full,
 * so a change of wording, key order or indentation shows up here.
 */
#include "mcp/tool_call.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/json_writer.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using nlohmann::json;
using testing::LogCapture;
using testing::TempLibrary;

// The tool result call_tool appends to an empty reply; on an RpcError the
// reply must stay as it was.
Expected<std::string, RpcError> call(const json& params, storage::SnippetLibrary& library,
                                     bool allow_writes) {
  // A new line for each call, so text() is exactly what call_tool appended. The PendingWrite in
  // `called` is dropped without commit(), so a test that needs a write to be saved cannot use this
  // helper.
  ReplyLine reply;
  auto called = call_tool(params, library, allow_writes, reply);
  if (!called) {
    EXPECT_EQ(reply.text(), "");
    return std::unexpected(called.error());
  }
  return reply.text();
}

TEST(CallTool, RejectsCallsThatCannotBeDispatched) {
  struct Case {
    json params;
    bool allow_writes;
    std::string message;
    std::vector<std::string> log;
  };
  const std::vector<std::string> no_log;
  // The rows follow the order of checks in call_tool: name, then arguments, then the log line,
  // then the lookup. So "nonexistent" with arguments 0 is refused for its arguments and logs
  // nothing, while "Get_Snippet" passes both checks, is logged and only then turns out to be
  // unknown; names are matched by case.
  const Case cases[] = {
      {json(), false, "tools/call needs a tool name", no_log},
      {json::array({"get_snippet"}), false, "tools/call needs a tool name", no_log},
      {{{"name", 5}}, false, "tools/call needs a tool name", no_log},
      {{{"arguments", json::array()}}, false, "tools/call needs a tool name", no_log},
      {{{"name", "get_snippet"}, {"arguments", json::array()}}, false,
       "arguments must be an object", no_log},
      {{{"name", "get_snippet"}, {"arguments", "{}"}}, false, "arguments must be an object",
       no_log},
      {{{"name", "nonexistent"}, {"arguments", 0}}, false, "arguments must be an object",
       no_log},
      {{{"name", "Get_Snippet"}}, false, "Unknown tool: Get_Snippet",
       {"[INFO] mcp tool call: Get_Snippet"}},
      {{{"name", "save_snippet"}, {"arguments", {{"phrase", "x"}}}}, false,
       "Unknown tool: save_snippet", {"[INFO] mcp tool call: save_snippet"}},
      {{{"name", "delete_snippet"}}, true, "Unknown tool: delete_snippet",
       {"[INFO] mcp tool call: delete_snippet"}},
  };
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const LogCapture capture;
    const auto result = call(c.params, lib.library(), c.allow_writes);
    ASSERT_FALSE(result.has_value());
    // The number rather than RPC_INVALID_PARAMS, so that a changed constant fails here: clients
    // see the number.
    EXPECT_EQ(result.error().code, -32602);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(capture.messages(), c.log);
  }
}

TEST(CallTool, WrapsAResultWithItsIndentedText) {
  TempLibrary lib;
  const LogCapture capture;
  const auto written = call({{"name", "list_categories"}}, lib.library(), false);
  ASSERT_TRUE(written.has_value());
  // Written as compact JSON, keys in byte order.
  const json result = json::parse(*written);
  // nlohmann::json keeps object keys sorted, so writing the parsed tree again gives the same bytes
  // only if the reply was already compact and in key order.
  EXPECT_EQ(write_compact(result), *written);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result["isError"], false);
  const json& value = result["structuredContent"];
  EXPECT_EQ(write_compact(value),
            R"({"categories":[{"count":0,"name":"Email"},{"count":0,"name":"Personal"},)"
            R"({"count":0,"name":"Signatures"},{"count":0,"name":"Work"}]})");
  const json& content = result["content"];
  ASSERT_EQ(content.size(), 1u);
  ASSERT_EQ(content[0].size(), 2u);
  EXPECT_EQ(content[0]["type"], "text");
  EXPECT_EQ(content[0]["text"],
            "{\n"
            "  \"categories\": [\n"
            "    {\n"
            "      \"count\": 0,\n"
            "      \"name\": \"Email\"\n"
            "    },\n"
            "    {\n"
            "      \"count\": 0,\n"
            "      \"name\": \"Personal\"\n"
            "    },\n"
            "    {\n"
            "      \"count\": 0,\n"
            "      \"name\": \"Signatures\"\n"
            "    },\n"
            "    {\n"
            "      \"count\": 0,\n"
            "      \"name\": \"Work\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The outer parse has already removed the string escapes, so this one reads the indented
  // document itself and shows that both forms carry the same value.
  EXPECT_EQ(json::parse(content[0]["text"].get<std::string>()), value);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"[INFO] mcp tool call: list_categories"});

  // Arguments null, or any object, change nothing for a tool that takes none.
  for (const json& arguments : {json(), json{{"query", 5}, {"x", json::array()}}}) {
    SCOPED_TRACE(arguments.dump());
    const auto again = call({{"name", "list_categories"}, {"arguments", arguments}},
                                 lib.library(), false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *written);
  }
}

TEST(CallTool, DispatchesSaveSnippetWithWriteAccess) {
  TempLibrary lib;
  // Write access is needed to get past the lookup; without it the same call is an RpcError, as in
  // the save_snippet case above.
  const auto result =
      call({{"name", "save_snippet"}, {"arguments", json::object()}}, lib.library(), true);
  ASSERT_TRUE(result.has_value());
  // The handler's own refusal shows that the call reached it.
  EXPECT_EQ(*result,
            R"({"content":[{"text":"phrase is required for a new snippet","type":"text"}],)"
            R"("isError":true})");
}

// A library whose every read fails: an empty in-memory database.
storage::SqliteConnection tableless_database() {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  return storage::SqliteConnection(raw);
}

TEST(CallTool, ReportsAFailedToolInTheResult) {
  storage::SnippetLibrary library(tableless_database());
  const LogCapture capture;
  const auto result = call({{"name", "list_categories"}}, library, false);
  // A storage failure is the tool's own outcome, so it arrives as a result and not as an RpcError.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result,
            R"({"content":[{"text":"Lumaket could not read its library","type":"text"}],)"
            R"("isError":true})");
  const auto log = capture.messages();
  // In order: call_tool before the lookup, storage_failure with the cause, then call_tool again
  // with the message the client gets. Only the start of the second is compared, because the error
  // chain follows it.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[INFO] mcp tool call: list_categories");
  EXPECT_TRUE(log[1].starts_with("[ERROR] mcp storage error: ")) << log[1];
  EXPECT_EQ(log[2], "[INFO] mcp tool list_categories failed: Lumaket could not read its library");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
