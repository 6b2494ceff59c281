// The whole server under address-space limits (prlimit --as) from what
// start-up needs to room for everything, on small versions of the
// libraries that ran the snapshot out of memory: one huge phrase, many
// distinct categories, many tiny rows, rows of every hostile kind. At every
// limit the process answers every request, each with the full answer, the
// storage failure or (for ping) the internal error, and ends normally:
// never a signal. With room for everything every answer is the full one.
// bench/ sweeps the full-size libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "support/snapshot_differential.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

constexpr const char* PRLIMIT = "/usr/bin/prlimit";

// More than three times what the largest session here needs (160 MiB, the
// 16 MB phrase): a limit under which nothing may fail.
constexpr int ROOM_FOR_EVERYTHING_MIB = 512;

std::string tool_request(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

std::string storage_failure(int id) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"jsonrpc":"2.0","result":{"content":[{"text":"Lumaket could not read its library","type":"text"}],"isError":true}})";
}

std::string internal_error(int id) {
  return R"({"error":{"code":-32603,"message":"Internal error: out of memory"},"id":)" +
         std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}

const std::vector<std::string>& session_requests() {
  static const std::vector<std::string> requests = {
      tool_request(1, "search_snippets", R"({"query":"e","limit":100})"),
      tool_request(2, "search_snippets", "{}"),
      tool_request(3, "list_categories", "{}"),
      tool_request(4, "get_snippet", R"({"binding":";big"})"),
      tool_request(5, "search_snippets", R"({"query":"e"})"),
      R"({"jsonrpc":"2.0","id":6,"method":"ping"})",
  };
  return requests;
}

// Each library as SQL on a fresh library file.
struct LimitedLibrary {
  std::string name;
  std::string sql;
};

std::vector<LimitedLibrary> limited_libraries() {
  Choices choices(11);
  return {
      {"a 16 MB phrase",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
       "INSERT INTO snippets(id, title, category, replacement, updated_at) SELECT "
       "printf('22222222-2222-4222-8222-%012d', i), 'Note ' || i, 'Work', 'some text e', 0 FROM n;"
       "INSERT INTO snippets(id, title, category, replacement, updated_at) VALUES "
       "('33333333-3333-4333-8333-333333333333', 'Big', 'Work', printf('%.*c', 16000000, 'e'), 0);"
       "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES "
       "('44444444-4444-4444-8444-444444444444', '33333333-3333-4333-8333-333333333333', "
       "'text', ';big', 1);"},
      {"20,000 distinct categories",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO snippets(id, title, category, replacement, updated_at) SELECT "
       "printf('55555555-5555-4555-8555-%012d', i), 'Title ' || i, 'Category ' || i, "
       "'short phrase e', 0 FROM n;"},
      {"100,000 tiny rows",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
       "INSERT INTO snippets(id, title, category, replacement, favorite, updated_at) SELECT "
       "printf('66666666-6666-4666-8666-%012d', i), 'T' || (i % 97), 'C' || (i % 7), 'p e', "
       "i % 3 = 0, 0 FROM n;"},
      {"rows of every hostile kind", generated_rows_sql(choices, 300)},
  };
}

struct Session {
  std::vector<std::string> replies;
  ProcessResult end;
};

Session run_session(const TestHome& home, const std::filesystem::path& library,
                    std::optional<std::size_t> limit_mib) {
  ProcessSpec spec = home.spec({"--db", library.string()});
  if (limit_mib) {
    spec.args.insert(spec.args.begin(), {"--as=" + std::to_string(*limit_mib << 20), "--",
                                         std::string(LUMAKET_MCP_EXE)});
    spec.program = PRLIMIT;
  }
  Session session;
  ServerProcess server(spec);
  for (const std::string& request : session_requests()) {
    server.send_line(request);
    session.replies.push_back(server.read_line().value_or("(no reply)"));
  }
  server.close_input();
  session.end = server.wait();
  return session;
}

TEST(MemoryLimit, EveryRequestAnsweredAndNoSignalAtAnyLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << PRLIMIT << " is missing";
  TestHome home;
  for (const LimitedLibrary& shape : limited_libraries()) {
    SCOPED_TRACE(shape.name);
    TempLibrary lib(shape.sql);
    const Session reference = run_session(home, lib.path(), std::nullopt);
    ASSERT_EQ(reference.end.exit_code, 0) << reference.end.err;
    for (const std::size_t limit : {48, 56, 64, 80, 112, 160, ROOM_FOR_EVERYTHING_MIB}) {
      SCOPED_TRACE("--as " + std::to_string(limit) + " MiB");
      const Session limited = run_session(home, lib.path(), limit);
      EXPECT_EQ(limited.end.signal, 0) << limited.end.err;
      EXPECT_EQ(limited.end.exit_code, 0) << limited.end.err;
      ASSERT_EQ(limited.replies.size(), reference.replies.size());
      for (std::size_t i = 0; i < limited.replies.size(); ++i) {
        const int id = static_cast<int>(i) + 1;
        const std::string& reply = limited.replies[i];
        if (limit == ROOM_FOR_EVERYTHING_MIB) {
          EXPECT_TRUE(reply == reference.replies[i])
              << "request " << id << ": " << reply.substr(0, 200);
          continue;
        }
        EXPECT_TRUE(reply == reference.replies[i] || reply == storage_failure(id) ||
                    reply == internal_error(id))
            << "request " << id << ": " << reply.substr(0, 200);
      }
    }
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
