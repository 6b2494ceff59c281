// One malformed request of every kind, through the real process started with
// --allow-writes: each gets its exact reply line (or, for messages that are
// not requests, none), the server answers a ping after each, and the library
// file is byte for byte what it was.
//
// The file is compared after the server has exited. Its connection is then
// the last one, and closing it checkpoints the write-ahead log into the main
// file and removes the log: the main file alone holds every committed change,
// so equal bytes mean nothing was committed. The last step shows that the
// comparison does see a save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// The ids are UUID-shaped so that they get past the id check: "nope" is answered with "nope is not
// a snippet id", while these go on to the lookup.
const std::string SIG = "11111111-1111-4111-8111-111111111111";
const std::string FILL = "22222222-2222-4222-8222-222222222222";
// Exists and is enabled, yet get_snippet and save_snippet must answer for it exactly as for
// UNKNOWN, so the reply does not reveal that the row is there.
const std::string ENTERPRISE = "33333333-3333-4333-8333-333333333333";
const std::string CLINICAL = "44444444-4444-4444-8444-444444444444";
// Has no row in LIBRARY_ROWS. Adding one would break the cases that expect "No snippet matches"
// for it.
const std::string UNKNOWN = "55555555-5555-4555-8555-555555555555";

// Must stay below the ids: it is built from them at start-up, and strings in one source file are
// initialised in the order they are defined. The category ' Clinical ' carries spaces and a
// capital on purpose, since the snippet has to be hidden despite them. Only SIG and FILL have
// bindings, and ";sig" is the one that the duplicate-binding cases collide with. The Priority
// options are the "Low, High" that the render_snippet refusal lists.
const std::string LIBRARY_ROWS =
    "INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, version, "
    "updated_at) VALUES "
    "('" + SIG + "', 'Signature', 'Work', 'Best regards', 'personal', 1, 0, 1, 0),"
    "('" + FILL + "', 'Fill', 'Work', 'Priority: {{list:Priority}} due {{pickdate:Due}}', "
    "'personal', 1, 0, 1, 0),"
    "('" + ENTERPRISE + "', 'Policy', 'Work', 'Policy text', 'enterprise', 1, 0, 1, 0),"
    "('" + CLINICAL + "', 'Note', ' Clinical ', 'Clinical text', 'personal', 1, 0, 1, 0);"
    "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES "
    "('aaaaaaaa-0000-4000-8000-000000000001', '" + SIG + "', 'text', ';sig', 1),"
    "('aaaaaaaa-0000-4000-8000-000000000002', '" + FILL + "', 'text', ';fill', 1);"
    "INSERT INTO choice_lists(name, options, updated_at) VALUES "
    "('Priority', '[\"Low\",\"High\"]', 0);";

std::string identifier(const std::string& field, const std::string& kind, int line) {
  return "Not saved: the " + field + " has what looks like " + kind + " on line " +
         std::to_string(line) + ". Remove it or use a made-up example.";
}

// The reply is compared as a whole string, so key order and spacing matter as well as the message.
struct Case {
  std::string line;
  std::string reply;  // empty: the server must not answer
};

// The counter starts at 100 to stay clear of the small ids written out in the raw cases, and the
// test's pings start at 1001. Since `call` and `tool` share it by reference, no two of their
// requests have the same id, and a late reply to one cannot pass for the reply to another.
std::vector<Case> bad_requests() {
  int id = 100;
  // For lines whose id is absent, unreadable or fixed by the case: both sides are given in full
  // and the counter is left alone.
  auto raw = [](std::string line, std::string reply) { return Case{line, reply}; };
  // `params` is pasted in right after the method, so it brings its own leading comma; an empty one
  // leaves the member out. The first use therefore sends id 101 with no params at all and expects
  // -32602 for id 101.
  auto call = [&id](std::string params, int code, std::string message) {
    ++id;
    return Case{R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call")" +
                    params + "}",
                rpc_error_reply(std::to_string(id), code, message)};
  };
  // Here the request itself is well formed and the tool refuses it, so the expected reply is a
  // tool error without a JSON-RPC code. `arguments` is raw JSON text, which lets a case pass
  // "null" or a wrongly typed value.
  auto tool = [&id](std::string name, std::string arguments, std::string message) {
    ++id;
    return Case{tool_call_line(id, name, arguments), tool_error_reply(id, message)};
  };
  // The number must be written as an integer: 20.0 and 2e1 are refused although their value is
  // whole.
  const std::string limit = "limit must be a positive whole number";
  // Starts with a space because the category goes in front, trimmed but in the caller's own case:
  // " CLINICAL " gives "CLINICAL snippets are kept away...".
  const std::string clinical_refusal =
      " snippets are kept away from assistants; choose another category";
  // Every save_snippet entry must be one that is refused, or the byte comparison at the end fails.
  // Some entries also pin down precedence: an empty id is still an id and does not fall back to
  // the binding, and a missing phrase is reported before a title of the wrong type. 2023-02-29 has
  // the right shape but is no real date, as 2023 is not a leap year.
  return {
      raw("hello",
          rpc_error_reply("null", -32700, "Invalid JSON: expected value at line 1 column 1")),
      raw(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
          rpc_error_reply("null", -32600, "Expected a JSON-RPC object")),
      raw(R"("ping")", rpc_error_reply("null", -32600, "Expected a JSON-RPC object")),
      raw(R"({"jsonrpc":"2.0","id":7})", ""),
      raw(R"({"jsonrpc":"2.0","id":8,"method":5})", ""),
      raw(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"save_snippet"}})", ""),
      raw(R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})",
          rpc_error_reply("9", -32601, "Method not found: resources/list")),
      call("", -32602, "tools/call needs a tool name"),
      call(R"(,"params":{"name":5})", -32602, "tools/call needs a tool name"),
      call(R"(,"params":{"name":"get_snippet","arguments":[]})", -32602,
           "arguments must be an object"),
      call(R"(,"params":{"name":"get_snippet","arguments":"id"})", -32602,
           "arguments must be an object"),
      call(R"(,"params":{"name":"Get_Snippet"})", -32602, "Unknown tool: Get_Snippet"),

      tool("search_snippets", R"({"query":5})", "query must be a string"),
      tool("search_snippets", R"({"category":["Work"]})", "category must be a string"),
      tool("search_snippets", R"({"limit":0})", limit),
      tool("search_snippets", R"({"limit":-1})", limit),
      tool("search_snippets", R"({"limit":1.5})", limit),
      tool("search_snippets", R"({"limit":20.0})", limit),
      tool("search_snippets", R"({"limit":2e1})", limit),
      tool("search_snippets", R"({"limit":"10"})", limit),
      tool("search_snippets", R"({"limit":true})", limit),
      tool("search_snippets", R"({"limit":[5]})", limit),
      tool("search_snippets", R"({"limit":{}})", limit),

      tool("get_snippet", "{}", "Give either id or binding"),
      tool("get_snippet", R"({"id":5})", "id must be a string"),
      tool("get_snippet", R"({"id":")" + SIG + R"(","binding":true})", "binding must be a string"),
      tool("get_snippet", R"({"id":"nope"})", "nope is not a snippet id"),
      tool("get_snippet", R"({"id":"","binding":";sig"})", " is not a snippet id"),
      tool("get_snippet", R"({"id":")" + UNKNOWN + R"("})", "No snippet matches"),
      tool("get_snippet", R"({"id":")" + ENTERPRISE + R"("})", "No snippet matches"),
      tool("get_snippet", R"({"id":")" + CLINICAL + R"("})", "No snippet matches"),
      tool("get_snippet", R"({"binding":";SIG"})", "No snippet matches"),

      tool("render_snippet", R"({"id":[]})", "id must be a string"),
      tool("render_snippet", R"({"binding":";sig","values":"x"})",
           "values must be an object of label to answer"),
      tool("render_snippet", R"({"binding":";sig","values":["x"]})",
           "values must be an object of label to answer"),
      tool("render_snippet", R"({"binding":";sig","values":{"Priority":"High"}})",
           "Priority is not a fill-in: this snippet has none"),
      tool("render_snippet", R"({"binding":";fill","values":{"Urgency":"x"}})",
           "Urgency is not a fill-in of this snippet; its fill-ins are: Priority, Due"),
      tool("render_snippet", R"({"binding":";fill","values":{"Priority":5}})",
           "Priority must be text"),
      tool("render_snippet", R"({"binding":";fill","values":{"Priority":"Medium"}})",
           "Medium is not an option for Priority; choose one of: Low, High"),
      tool("render_snippet", R"({"binding":";fill","values":{"Due":"2023-02-29"}})",
           "Due must be a date as YYYY-MM-DD"),

      tool("save_snippet", R"({"id":5,"phrase":"x"})", "id must be a string"),
      tool("save_snippet", R"({"phrase":5})", "phrase must be a string"),
      tool("save_snippet", R"({"phrase":"x","title":[]})", "title must be a string"),
      tool("save_snippet", R"({"phrase":"x","category":{}})", "category must be a string"),
      tool("save_snippet", R"({"phrase":"x","binding":1})", "binding must be a string"),
      tool("save_snippet", R"({"phrase":"x","enabled":"true"})", "enabled must be true or false"),
      tool("save_snippet", R"({"phrase":"x","favorite":1})", "favorite must be true or false"),
      tool("save_snippet", R"({"title":5})", "phrase is required for a new snippet"),
      tool("save_snippet", "null", "phrase is required for a new snippet"),
      tool("save_snippet", R"({"id":"xyz","phrase":"x"})", "xyz is not a snippet id"),
      tool("save_snippet", R"({"id":")" + UNKNOWN + R"(","phrase":"x"})", "No snippet matches"),
      tool("save_snippet", R"({"id":")" + ENTERPRISE + R"(","phrase":"x"})", "No snippet matches"),
      tool("save_snippet", R"({"id":")" + CLINICAL + R"(","favorite":true})", "No snippet matches"),
      tool("save_snippet", R"({"phrase":"x","category":" CLINICAL "})",
           "CLINICAL" + clinical_refusal),
      tool("save_snippet", R"({"id":")" + SIG + R"(","category":"clinical"})",
           "clinical" + clinical_refusal),
      tool("save_snippet", R"({"phrase":"x","title":"SSN 123-45-6789"})",
           identifier("title", "a Social Security number", 1)),
      tool("save_snippet", R"({"phrase":"x","binding":"dob 01/02/1990"})",
           identifier("binding", "a date of birth", 1)),
      tool("save_snippet", R"({"phrase":"Hello\n\nMRN: 12345"})",
           identifier("phrase", "a medical record number", 3)),
      tool("save_snippet", R"({"id":")" + SIG + R"(","phrase":"SSN: 123456789"})",
           identifier("phrase", "a Social Security number", 1)),
      tool("save_snippet", R"({"phrase":" \n\t "})", "Phrase cannot be empty"),
      tool("save_snippet", R"({"id":")" + SIG + R"(","phrase":""})", "Phrase cannot be empty"),
      tool("save_snippet", R"({"phrase":"x","binding":" ;sig "})",
           "Binding ;sig is already in use"),
      tool("save_snippet", R"({"id":")" + FILL + R"(","binding":";sig"})",
           "Binding ;sig is already in use"),
  };
}

// One server takes all the cases in turn, so each also runs against whatever state the earlier
// ones left in the process.
TEST(BadInput, EveryMalformedRequestGetsItsReplyAndChangesNothing) {
  TestHome home;
  const std::filesystem::path db = home.root() / "lumaket.db";
  std::filesystem::path wal = db;
  wal += "-wal";
  create_library(db);
  ASSERT_EQ(exec_on_file(db, LIBRARY_ROWS), "");
  // Rows still waiting in the log would be absent from `before` and reach the main file later,
  // which would look like a change made by a request.
  ASSERT_FALSE(std::filesystem::exists(wal));
  const std::string before = read_file_bytes(db);
  // Two reads that both came back empty would compare equal and prove nothing.
  ASSERT_FALSE(before.empty());

  ServerProcess server(home.spec({"--allow-writes", "--db", db.string()}));
  int ping = 1000;
  for (const Case& c : bad_requests()) {
    SCOPED_TRACE(c.line);
    server.send_line(c.line);
    if (!c.reply.empty()) {
      EXPECT_EQ(server.read_line(), c.reply);
    }
    // The ping makes silence testable without a timeout: if a message that should get no reply is
    // answered, that answer is read here in place of the pong.
    server.send_line(ping_line(++ping));
    // Stops the test on a mismatch, because once replies are out of step every later read would be
    // compared with the wrong case.
    ASSERT_EQ(server.read_line(), ping_reply(ping));
  }
  // The server runs until its input ends, so this has to come before wait().
  server.close_input();
  const ProcessResult ended = server.wait();
  EXPECT_EQ(ended.exit_code, 0);
  // Anything here was written after the last pong and belongs to no request.
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "");
  EXPECT_FALSE(std::filesystem::exists(wal));
  // Compared with == inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(read_file_bytes(db) == before) << "the library file changed";

  // The same comparison after one accepted save does see the change.
  const ProcessResult saved =
      run_process(home.spec({"--allow-writes", "--db", db.string()}),
                  tool_call_line(1, "save_snippet", R"({"phrase":"x"})") + "\n");
  // Checked first, so that the difference below comes from a save that was really accepted.
  EXPECT_TRUE(tool_success(saved.out));
  EXPECT_FALSE(read_file_bytes(db) == before);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
