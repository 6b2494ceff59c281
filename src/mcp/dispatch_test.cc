/*
 * Sends whole JSON-RPC lines through reply_line() and checks the replies, mostly byte for byte,
 * since that text is what goes out to the client. The expected tools/list replies are put together
 * from one constant per tool, so a changed name, description, schema or annotation in the
 * catalogue has to be changed here too. Other tests cover malformed lines, the routing of
 * initialize, and a save refused at COMMIT, with its effect on the library and the log. The last
 * test ties the two entry points together: reading a reply back and writing it again must give the
 * same bytes.
 */
#include "mcp/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::TempLibrary;

// Shared by ping cases whose lines differ in version, params or nesting, none of which may show in
// the reply.
constexpr char REPLY_TO_PING_1[] = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// Each tool entry of tools/list as it goes on the wire.
constexpr char SEARCH_SNIPPETS_ENTRY[] =
    R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"Search )"
    R"(the user's Lumaket snippets by title, category, phrase or binding. An empty query )"
    R"(lists every snippet. Results include a short preview of each phrase.",)"
    R"("inputSchema":{"properties":{"category":{"description":"Only snippets in this )"
    R"(category","type":"string"},"limit":{"default":20,"maximum":100,"minimum":1,)"
    R"("type":"integer"},"query":{"description":"Text to look for; empty lists all",)"
    R"("type":"string"}},"type":"object"},"name":"search_snippets","title":"Search )"
    R"(snippets"})";
// Keys are sorted at each level, so binding stands before id although the catalogue sets id first.
constexpr char GET_SNIPPET_ENTRY[] =
    R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"The full )"
    R"(stored phrase of one snippet, with template variables such as {{date}} left as )"
    R"(written. Give id or binding.",)"
    R"("inputSchema":{"properties":{"binding":{"description":"Binding that expands the )"
    R"(snippet, such as ;sig","type":"string"},"id":{"description":"Snippet id from )"
    R"(search_snippets","type":"string"}},"type":"object"},"name":"get_snippet",)"
    R"("title":"Get snippet"})";
// The parentheses inside the description do no harm: a raw literal ends only where a closing
// parenthesis is directly followed by a quote.
constexpr char RENDER_SNIPPET_ENTRY[] =
    R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"One )"
    R"(snippet's phrase ready to use: {{date}} becomes today's date and {{cursor}} is )"
    R"(removed, with its position reported. {{clipboard}} is left as written because the )"
    R"(clipboard is never read. Fill-ins ({{list:...}} dropdowns and {{pickdate:...}} )"
    R"(dates) are listed under fillIns with their options; answer them in values, keyed by )"
    R"(label exactly as listed. Everything under unresolved is still in the text as )"
    R"(written, so tell the user before calling the text ready: answer unresolved fill-ins,)"
    R"( and say that {{clipboard}} is left for them. Give id or binding.",)"
    R"("inputSchema":{"properties":{"binding":{"description":"Binding that expands the )"
    R"(snippet, such as ;sig","type":"string"},"id":{"description":"Snippet id from )"
    R"(search_snippets","type":"string"},)"
    R"("values":{"additionalProperties":{"type":"string"},"description":"Fill-in answers )"
    R"(by label: a list option, or a date as YYYY-MM-DD","type":"object"}},)"
    R"("type":"object"},"name":"render_snippet","title":"Render snippet"})";
// A tool without arguments still has a properties member, written as an empty object.
constexpr char LIST_CATEGORIES_ENTRY[] =
    R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"Snippet )"
    R"(categories with how many snippets each holds.","inputSchema":{"properties":{},)"
    R"("type":"object"},"name":"list_categories","title":"List categories"})";
// Appears only in the list given with write access. Its annotations have four keys where the
// reading tools have two.
constexpr char SAVE_SNIPPET_ENTRY[] =
    R"({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":false,)"
    R"("readOnlyHint":false},"description":"Create a personal snippet, or update one by )"
    R"(id. Fields left out of an update keep their current values; an empty binding )"
    R"(removes it. Enterprise snippets are read-only. Bindings must be unique.",)"
    R"("inputSchema":{"properties":{"binding":{"description":"Such as ;addr; empty removes )"
    R"(it","type":"string"},"category":{"type":"string"},"enabled":{"type":"boolean"},)"
    R"("favorite":{"type":"boolean"},"id":{"description":"Omit to create a new snippet",)"
    R"("type":"string"},"phrase":{"description":"The text; may use {{date}}, {{clipboard}},)"
    R"( {{cursor}}","type":"string"},"title":{"type":"string"}},"type":"object"},)"
    R"("name":"save_snippet","title":"Save snippet"})";

// A ping whose params are nested arrays: nested_ping(2) ends in "params":[[]]}. With the enclosing
// object the line is arrays + 1 levels deep. The tests use both sides of the reader's limit: 126
// arrays are answered and 127 are refused. The count must not be negative, since it becomes a
// string length.
std::string nested_ping(int arrays) {
  return R"({"id":1,"method":"ping","params":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}";
}

TEST(ReplyLine, AnswersEachMessageExactly) {
  struct Case {
    std::string line;
    // nullopt means that no line is sent at all, which is not the same as an empty reply.
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      // No jsonrpc member, or another version; params of ping ignored.
      {R"({"id":1,"method":"ping"})", REPLY_TO_PING_1},
      {R"({"id":1,"jsonrpc":"1.0","method":"ping","params":[3]})", REPLY_TO_PING_1},
      // Notifications, known or not, and messages without a string method.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"method":"initialize","params":{}})", std::nullopt},
      {R"({"method":"resources/list"})", std::nullopt},
      {R"({"id":4,"result":{}})", std::nullopt},
      {R"({"id":4,"method":7})", std::nullopt},
      // The id comes back unchanged, whatever it is.
      {R"({"id":"a\u00e9","method":"ping"})",
       "{\"id\":\"a\xC3\xA9\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {R"({"id":{"z":[1,null],"a":-2},"method":"ping"})",
       R"({"id":{"a":-2,"z":[1,null]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1e2,"method":"ping"})", R"({"id":100.0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"id":2,"method":"ping"})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      // Errors.
      {R"({"id":8,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},)"
       R"("id":8,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"tools/call needs a tool name"},)"
       R"("id":8,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32600,"message":"Expected a JSON-RPC object"},)"
             R"("id":null,"jsonrpc":"2.0"})"},
      {R"([{"id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Expected a JSON-RPC object"},)"
       R"("id":null,"jsonrpc":"2.0"})"},
      {"hello",
       R"({"error":{"code":-32700,"message":"Invalid JSON: expected value at line 1 )"
       R"(column 1"},"id":null,"jsonrpc":"2.0"})"},
      {nested_ping(126), REPLY_TO_PING_1},
  };
  // One library serves all the cases: none of these lines names a tool, so no case can affect the
  // next.
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Compares optionals, so an unexpected reply to a notification fails just as a missing reply
    // to a request does.
    EXPECT_EQ(reply_line(c.line, lib.library(), false), c.reply);
  }
}

TEST(ReplyLine, ReportsTheReadersFault) {
  struct Case {
    std::string line;
    // Only the start is compared; it stops before the column number, which depends on the length
    // of the line.
    std::string message_start;
  };
  // Two values on one line, one array too many, and an object that is never closed.
  const Case cases[] = {
      {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
       "Invalid JSON: trailing characters at line 1 column "},
      {nested_ping(127), "Invalid JSON: recursion limit exceeded at line 1 column "},
      {R"({"id":1,"method":"ping")", "Invalid JSON: EOF while parsing an object at line 1"},
  };
  TempLibrary lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto reply = reply_line(c.line, lib.library(), false);
    // Stops the test here, because the next line dereferences the reply.
    ASSERT_TRUE(reply.has_value());
    const auto parsed = nlohmann::json::parse(*reply);
    // The id is null although each of these lines contains "id":1: a line that fails to parse
    // yields no id to answer with.
    EXPECT_EQ(parsed["id"], nullptr);
    EXPECT_EQ(parsed["error"]["code"], -32700);
    EXPECT_TRUE(parsed["error"]["message"].get<std::string>().starts_with(c.message_start))
        << parsed["error"]["message"];
  }
}

// The initialize result's own content is handshake_test.cc's; here only that
// the request reaches it with its params.
TEST(ReplyLine, RoutesInitializeWithItsParams) {
  TempLibrary lib;
  const auto reply = reply_line(
      R"({"id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
      lib.library(), false);
  ASSERT_TRUE(reply.has_value());
  // Stops after the first key of the result, so changes to the rest of the handshake do not break
  // this test.
  EXPECT_TRUE(reply->starts_with(R"({"id":3,"jsonrpc":"2.0","result":{"capabilities":)"));
  // The version in the result must be the one sent in params.
  EXPECT_EQ(nlohmann::json::parse(*reply)["result"]["protocolVersion"], "2024-11-05");
}

// No cursor is read and none is written: every request gets the whole list,
// the same bytes every time.
TEST(ReplyLine, ListsTheToolsByteForByteWhateverTheParams) {
  // The closing bracket is left off so that the writing list can be made by appending one more
  // entry. Each case then adds "]}}", which closes the array, the result and the reply.
  const std::string reading = std::string("[") + SEARCH_SNIPPETS_ENTRY + "," + GET_SNIPPET_ENTRY +
                              "," + RENDER_SNIPPET_ENTRY + "," + LIST_CATEGORIES_ENTRY;
  const std::string writing = reading + "," + SAVE_SNIPPET_ENTRY;
  struct Case {
    std::string line;
    bool allow_writes;
    std::string reply;
  };
  // The params are absent, an object with a cursor, or a bare number, and each mode is asked with
  // two different ids.
  const Case cases[] = {
      {R"({"id":1,"method":"tools/list"})", false,
       R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + reading + "]}}"},
      {R"({"id":"c","method":"tools/list","params":{"cursor":"abc"}})", false,
       R"({"id":"c","jsonrpc":"2.0","result":{"tools":)" + reading + "]}}"},
      {R"({"id":1,"method":"tools/list","params":7})", true,
       R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + writing + "]}}"},
      {R"({"id":[2],"method":"tools/list","params":{"cursor":"abc"}})", true,
       R"({"id":[2],"jsonrpc":"2.0","result":{"tools":)" + writing + "]}}"},
  };
  TempLibrary lib;
  // route() keeps the text of both lists in statics. The second round asks for each again after
  // both have been served, so a reply that altered the kept text would show.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(reply_line(c.line, lib.library(), c.allow_writes), c.reply);
    }
  }
}

// A save is committed only once its reply line is built. A COMMIT refused
// then (here a deferred foreign key, checked only at COMMIT) rolls the save
// back, and the line that goes out is the save's failure, logged as any.
TEST(ReplyLine, ASaveWhoseCommitIsRefusedIsAnsweredAsNotSaved) {
  // No snippet has the id 'nowhere', so the audit row points at nothing. The INSERT itself
  // succeeds, and only the title 'dangling' sets the trigger off. The test needs a connection that
  // enforces foreign keys, which SQLite by default does not.
  TempLibrary lib(
      "CREATE TABLE audit (ref TEXT REFERENCES snippets(id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER dangle AFTER INSERT ON snippets WHEN NEW.title = 'dangling' "
      "BEGIN INSERT INTO audit VALUES ('nowhere'); END;");
  const std::string before = lib.dump();
  // Created after the library, so nothing logged while opening it can get into the exact list
  // checked below.
  const testing::LogCapture log;
  // By the time COMMIT is refused, answer() has already completed a success line; it drops that
  // line and builds this one from the refusal. The failure is a tool result with isError, not a
  // JSON-RPC error. Write access must be on, or save_snippet would count as unknown.
  EXPECT_EQ(reply_line(R"({"id":5,"method":"tools/call","params":{"name":"save_snippet",)"
                       R"("arguments":{"title":"dangling","phrase":"p"}}})",
                       lib.library(), true),
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"FOREIGN KEY constraint )"
            R"(failed","type":"text"}],"isError":true}})");
  // Covers the snippet and the audit row alike, since both were written in the transaction that
  // was rolled back.
  EXPECT_EQ(lib.dump(), before);
  // The order matters too: the call, then the storage error, then the tool's failure, each logged
  // once.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "[INFO] mcp tool call: save_snippet",
                "[ERROR] mcp storage error: FOREIGN KEY constraint failed",
                "[INFO] mcp tool save_snippet failed: FOREIGN KEY constraint failed"}));
}

// Replies are written as text around their parts: each must be exactly the
// compact form of its value (keys in byte order, no spaces), whatever the id
// and the mode, and handle_message that value.
TEST(ReplyLine, IsCompactJsonWithKeysInByteOrder) {
  TempLibrary lib;
  // Takes in each way a reply is put together: the kept tools/list text, a plain result, tool
  // results, and errors with a known id and with a null one. One line is a notification and has no
  // reply. None of them calls save_snippet, so the library stays the same for both modes.
  const std::string lines[] = {
      R"({"id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":"\u00e9\"x","method":"tools/list","params":{"cursor":"c"}})",
      R"({"id":{"z":[1e2,null],"a":-0},"method":"tools/list"})",
      R"({"id":null,"method":"tools/list"})",
      R"({"method":"tools/list"})",
      R"({"id":2,"method":"ping"})",
      R"({"id":{"b":"\u0001","a":1.5},"method":"nope"})",
      R"({"id":3,"method":"tools/call","params":{"name":"list_categories"}})",
      R"({"id":[3.0],"method":"tools/call","params":{"name":"nope"}})",
      R"({"id":4,"method":"tools/call","params":{"name":"get_snippet","arguments":{"id":"x\ty"}}})",
      R"([{"id":1,"method":"tools/list"}])",
      R"({"id":1,"method":"tools/list")",
  };
  for (const bool allow_writes : {false, true}) {
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const auto written = reply_line(line, lib.library(), allow_writes);
      // handle_message() answers the line afresh through reply_line(), so the two can be compared
      // only because these lines change nothing in the library.
      const auto value = handle_message(line, lib.library(), allow_writes);
      // Both must have a reply or neither; after this, checking one is enough before dereferencing
      // the other.
      ASSERT_EQ(written.has_value(), value.has_value());
      if (written) {
        // Writing the value again sorts its keys and drops spaces. If the text built by hand had
        // "id" before "error", for instance, the rewritten line would differ from it.
        EXPECT_EQ(write_compact(*value), *written);
      }
    }
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
