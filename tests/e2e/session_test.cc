// One whole MCP session through the built executable, on a library whose
// path holds characters outside any ANSI code page, and the refusal of a
// path that is not valid Unicode. On Windows these reach the server as UTF-16
// command-line arguments, so they check the conversions of its entry point
// and file-system layer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// "ü" and "Σ" as UTF-8, in a folder name with a space.
const std::string UNICODE_FOLDER = "Bibliothek \xC3\xBC \xCE\xA3";
const std::string GRUESSE = "Gr\xC3\xBC\xC3\x9F" "e";  // Grüße
const std::string SNIPPET_ID = "6f1c1a52-0d7e-4b8e-9d7a-3c2f1e0a9b11";

std::filesystem::path from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string call(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

// The text of a successful tool result, or a test failure.
std::string tool_text(const std::optional<std::string>& line) {
  if (!line) {
    ADD_FAILURE() << "no reply";
    return "";
  }
  const auto reply = nlohmann::json::parse(*line, nullptr, false);
  const auto* result = reply.is_object() && reply.contains("result") ? &reply["result"] : nullptr;
  if (result == nullptr || !result->is_object() || result->value("isError", true) ||
      !(*result)["content"].is_array() || (*result)["content"].empty() ||
      !(*result)["content"][0]["text"].is_string()) {
    ADD_FAILURE() << "not a successful tool result: " << *line;
    return "";
  }
  return (*result)["content"][0]["text"].get<std::string>();
}

TEST(Session, EveryToolOnALibraryWithUnicodeInItsPath) {
  TestHome home;
  const std::filesystem::path library = home.root() / from_utf8(UNICODE_FOLDER) / "lumaket.db";
  const std::string db = to_utf8(library);
  create_library(library);
  const std::string snippet = "INSERT INTO snippets(id, title, category, replacement, scope, "
                              "enabled, favorite, version, updated_at) VALUES ('" +
                              SNIPPET_ID + "', '" + GRUESSE + "', 'Work', 'Viele " + GRUESSE +
                              "{{cursor}}', 'personal', 1, 0, 1, 0);";
  const std::string binding = "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES "
                              "('0b4e7f3a-9c1d-4e2f-8a6b-5d3c2b1a0f99', '" +
                              SNIPPET_ID + "', 'text', ';gr', 1);";
  ASSERT_EQ(exec_on_file(library, snippet + binding), "");

  ServerProcess server(home.spec({"--allow-writes", "--db", db}));
  server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  EXPECT_NE(server.read_line().value_or("").find(R"("serverInfo")"), std::string::npos);
  server.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_NE(server.read_line().value_or("").find(R"("name":"save_snippet")"), std::string::npos);

  struct Step {
    std::string tool, arguments, expected;  // a fragment of the result's text
  };
  const Step steps[] = {
      {"search_snippets", R"({"query":"Gr\u00fc\u00dfe"})", GRUESSE},
      {"get_snippet", R"({"binding":";gr"})", "Viele " + GRUESSE + "{{cursor}}"},
      {"render_snippet", R"({"binding":";gr"})", "Viele " + GRUESSE},
      {"list_categories", "{}", "Work"},
      {"save_snippet", R"({"title":"Thanks","phrase":"Danke \u03a3","binding":";ty"})", "Thanks"},
      {"get_snippet", R"({"binding":";ty"})", "Danke \xCE\xA3"},
  };
  int id = 3;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tool + " " + step.arguments);
    server.send_line(call(id++, step.tool, step.arguments));
    EXPECT_NE(tool_text(server.read_line()).find(step.expected), std::string::npos);
  }
  server.close_input();
  const ProcessResult result = server.wait();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  const std::string log = read_file_bytes(home.log_file());
  EXPECT_NE(log.find(" [INFO] lumaket-mcp 1.0.0 serving " + db + " (read-write)\n"),
            std::string::npos)
      << log;
}

TEST(Session, PathThatIsNotValidUnicodeIsRefused) {
  TestHome home;
  // The refusal comes before SQLite sees the path: any existing file will do.
#ifdef _WIN32
  // A lone surrogate, in the form the entry point delivers it. Windows
  // resolves ".." by name, so the existence check finds the file without a
  // folder of that name.
  std::ofstream(home.root() / "lumaket.db") << "";
  const std::string db = "sub\xED\xA0\x80\\..\\lumaket.db";
  const std::string shown = "sub\xEF\xBF\xBD\\..\\lumaket.db";
#else
  const std::string db = "lib\xFF.db";
  const std::string shown = "lib\xEF\xBF\xBD.db";
  std::ofstream(home.root() / db) << "";
#endif
  const ProcessResult result = run_process(home.spec({"--db", db}), "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "lumaket-mcp: failed to open snippet database at " + shown +
                            ": failed to open " + shown + ": Invalid path: " + shown + "\n");
  EXPECT_EQ(result.exit_code, 1);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
