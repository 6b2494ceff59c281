// The server as a process beside another process (this test) that changes
// the library's schema while it serves: after each change, every reply and
// the WARN records it logs are those of a library opened afresh that reads
// through the statements. Enough requests follow each change for the
// server to have read its snapshot again, whenever it reads one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "e2e/log_records.h"
#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "support/snapshot_differential.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// Ties in every sort key (one of them unreadable, so that its WARN record
// has a place in the order), inserted in an order no index keeps.
constexpr const char* TIED_ROWS =
    "INSERT INTO snippets(id, title, category, replacement, favorite, updated_at) VALUES "
    "('33333333-3333-4333-8333-333333333333', 'Same', 'Work', 'r1', 0, 3),"
    "('11111111-1111-4111-8111-111111111111', 'same', 'work', 'r2', 0, 1),"
    "('not an id', 'Same', 'Work', 'r unreadable', 0, 5),"
    "('22222222-2222-4222-8222-222222222222', 'SAME', 'Work', 'r3', 0, 2),"
    "('44444444-4444-4444-8444-444444444444', 'Fav', 'Work', 'r fav', 1, 4);";

struct Change {
  const char* name;
  const char* sql;
};

const Change CHANGES[] = {
    {"index on favorite", "CREATE INDEX t ON snippets(favorite)"},
    {"statistics that turn SQLite from it", "ANALYZE; UPDATE sqlite_stat1 SET stat = '1000000 1' "
                                            "WHERE idx = 't'"},
    {"index dropped", "DROP INDEX t"},
    {"descending index serving the order",
     "CREATE INDEX d ON snippets(favorite DESC, category COLLATE NOCASE, title COLLATE NOCASE, "
     "updated_at DESC)"},
    {"covering index", "DROP INDEX d; CREATE INDEX c ON snippets(category, title, id, "
                       "replacement, scope, enabled, favorite, version, updated_at)"},
    {"column named like the row id", "DROP INDEX c; ALTER TABLE snippets ADD COLUMN rowid TEXT"},
    {"VACUUM", "DELETE FROM snippets WHERE replacement = 'r2'; VACUUM"},
    {"new table", "CREATE TABLE t2(x)"},
};

// The WARN and ERROR records of `log` from record `from` on.
std::vector<std::string> records_after(const std::vector<std::string>& log, std::size_t from) {
  std::vector<std::string> kept;
  for (std::size_t i = from; i < log.size(); ++i) {
    if (!log[i].starts_with("[INFO]")) kept.push_back(log[i]);
  }
  return kept;
}

std::vector<std::string> server_log(const TestHome& home) {
  std::ifstream in(home.log_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return log_messages(text.str());
}

// What a library opened afresh on `path`, reading through the statements,
// answers: the structured result (or error) and the records, one a line.
std::string fresh_answer(const std::filesystem::path& path, const nlohmann::json& arguments) {
  auto fresh = storage::open_snippet_database(path.string());
  if (!fresh) return "cannot open: " + fresh.error().chain();
  (*fresh)->set_read_path(storage::ReadPath::Statements);
  return run_tool(**fresh, "search_snippets", arguments);
}

// The server's answer in the same form as fresh_answer's.
std::string served_answer(const std::string& reply, const std::vector<std::string>& records) {
  std::string text;
  if (auto result = tool_success(reply)) {
    // Both forms the reply carries, the structured one and its text copy.
    const nlohmann::json content = nlohmann::json::parse(reply)["result"]["content"];
    text = write_compact(*result) + "\n" + write_compact(content.at(0).value("text", ""));
  } else {
    text = "error: " + tool_failure(reply).value_or(reply);
  }
  for (const std::string& record : records) text += "\n" + record;
  return text;
}

TEST(SchemaChanges, AnswersAsAFreshLibraryWhileAnotherProcessChangesTheSchema) {
  TestHome home;
  TempLibrary writer(TIED_ROWS);
  const std::filesystem::path library = writer.path();
  ServerProcess server(home.spec({"--db", library.string()}));
  server.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                   R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_TRUE(server.read_line());
  int id = 0;
  for (const Change& change : CHANGES) {
    SCOPED_TRACE(change.name);
    writer.exec(change.sql);
    for (int request = 0; request < 16; ++request) {
      SCOPED_TRACE(request);
      nlohmann::json arguments = {{"query", request % 2 == 0 ? "" : "r"}, {"limit", 3}};
      const std::size_t logged = server_log(home).size();
      server.send_line(tool_call_line(++id, "search_snippets", arguments.dump()));
      const std::string reply = server.read_line().value_or("");
      EXPECT_EQ(served_answer(reply, records_after(server_log(home), logged)),
                fresh_answer(library, arguments));
    }
  }
  server.close_input();
  EXPECT_EQ(server.wait().exit_code, 0);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
