// Another connection holds the library's write lock past the server's busy
// timeout: reads still answer (WAL readers never wait for a writer), a save
// gives up with SQLite's own words and writes nothing, and the server goes on
// serving. This test waits out the five-second timeout once.
//
// The other case, a connection holding an EXCLUSIVE lock while the server
// reads, cannot arise in WAL mode: the server's open connection keeps a
// shared lock on the file, so no other connection can take an exclusive one
// while the server runs.
#include <gtest/gtest.h>

#include <string>

#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

TEST(BusyLibrary, SaveFailsCleanlyWhileAnotherWriterHoldsTheLock) {
  TempLibrary lib;
  const std::string id = insert_snippet(lib, {.title = "Signature", .phrase = "Best regards"});
  insert_binding(lib, id, ";sig");
  TestHome home;
  ServerProcess server(home.spec({"--allow-writes", "--db", lib.path().string()}));
  server.send_line(ping_line(1));
  ASSERT_EQ(server.read_line(), ping_reply(1));  // started: the lock comes after the schema step

  const std::string before = lib.dump();
  lib.exec("BEGIN IMMEDIATE; INSERT INTO categories(name) VALUES ('held by another writer')");
  server.send_line(tool_call_line(2, "search_snippets", R"({"query":"regards"})"));
  const auto found = tool_success(server.read_line().value_or(""));
  ASSERT_TRUE(found);
  EXPECT_EQ(member_value(*found, "total"), 1);
  server.send_line(tool_call_line(3, "get_snippet", R"({"binding":";sig"})"));
  const auto got = tool_success(server.read_line().value_or(""));
  ASSERT_TRUE(got);
  EXPECT_EQ(string_member(*got, "phrase"), "Best regards");

  server.send_line(
      tool_call_line(4, "save_snippet", R"({"title":"New","phrase":"Hello","binding":";new"})"));
  EXPECT_EQ(server.read_line(), tool_error_reply(4, "database is locked"));
  server.send_line(ping_line(5));
  EXPECT_EQ(server.read_line(), ping_reply(5));
  lib.exec("ROLLBACK");
  EXPECT_EQ(lib.dump(), before);

  // The failed save left no transaction open on the server's connection: the
  // next one is committed and seen by another connection.
  server.send_line(
      tool_call_line(6, "save_snippet", R"({"title":"New","phrase":"Hello","binding":";new"})"));
  EXPECT_TRUE(tool_success(server.read_line().value_or("")));
  EXPECT_EQ(lib.query_text("SELECT s.replacement FROM snippets s JOIN bindings b ON "
                           "b.snippet_id = s.id WHERE b.value = ';new'"),
            "Hello");
  server.close_input();
  EXPECT_EQ(server.wait().exit_code, 0);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
