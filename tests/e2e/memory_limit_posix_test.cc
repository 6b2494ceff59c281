// The whole server under address-space limits (prlimit --as) from what
// start-up needs to room for everything, on small versions of the
// libraries that ran the snapshot out of memory: one huge phrase, many
// distinct categories, many tiny rows, rows of every hostile kind. At every
// limit the process answers every request, each with the full answer, the
// storage failure or (for ping) the internal error, and ends normally:
// never a signal. With room for everything every answer is the full one.
// Below: large saves, whose replies must agree with the file at every limit,
// a client that retries them, and the list of 100,000 categories and a
// request of 5,000,000 elements, which must never end the server. bench/
// sweeps the full-size libraries and every limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/rpc_lines.h"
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

// The server on `library` with `flags`, under prlimit --as when a limit is
// given.
ProcessSpec server_spec(const TestHome& home, const std::filesystem::path& library,
                        std::optional<std::size_t> limit_mib,
                        std::vector<std::string> flags = {}) {
  flags.insert(flags.end(), {"--db", library.string()});
  ProcessSpec spec = home.spec(std::move(flags));
  if (limit_mib) {
    spec.args.insert(spec.args.begin(), {"--as=" + std::to_string(*limit_mib << 20), "--",
                                         std::string(LUMAKET_MCP_EXE)});
    spec.program = PRLIMIT;
  }
  return spec;
}

// Each request in turn, each reply read before the next request is sent.
Session run_session(const ProcessSpec& spec, const std::vector<std::string>& requests) {
  Session session;
  ServerProcess server(spec);
  for (const std::string& request : requests) {
    server.send_line(request);
    session.replies.push_back(server.read_line().value_or("(no reply)"));
  }
  server.close_input();
  session.end = server.wait();
  return session;
}

Session run_session(const TestHome& home, const std::filesystem::path& library,
                    std::optional<std::size_t> limit_mib) {
  return run_session(server_spec(home, library, limit_mib), session_requests());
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

constexpr const char* STORED_ID = "88888888-8888-4888-8888-888888888888";

// A library holding one snippet, STORED_ID, at `file`, and no connection.
void stored_library(const std::filesystem::path& file) {
  create_library(file);
  EXPECT_EQ(exec_on_file(file, std::string("INSERT INTO snippets(id, title, replacement, "
                                           "updated_at) VALUES ('") +
                                   STORED_ID + "', 'Stored', 'p', 0)"),
            "");
}

// The sum of every snippet's version: a save, create or update, raises it
// by exactly one.
std::int64_t saves_in(const std::filesystem::path& file) {
  return std::stoll(query_file_text(file, "SELECT sum(version) FROM snippets"));
}

std::string save_request(int id, bool create, std::size_t megabytes) {
  const std::string phrase(megabytes * 1'000'000, 'e');
  return tool_request(id, "save_snippet",
                      create ? R"({"title":"Big","phrase":")" + phrase + "\"}"
                             : std::string(R"({"id":")") + STORED_ID + R"(","phrase":")" +
                                   phrase + "\"}");
}

// Whether a reply to a save is one that says nothing was saved: the save's
// own failure, or the loop's last resort.
bool says_not_saved(const std::string& reply) {
  return tool_failure(reply) == "memory ran out before anything was saved" ||
         reply == R"({"error":{"code":-32603,"message":"Internal error: out of memory"},)"
                  R"("id":null,"jsonrpc":"2.0"})";
}

// Large saves at limits where the previous release committed, then ran out
// of memory building the reply and answered that it could not read the
// library: the file holds a save, with its whole phrase, exactly when the
// reply says so, and no run ends with a signal. bench/run pressure --runs
// saves sweeps 48 to 576 MiB.
TEST(MemoryLimit, EverySaveReplyAgreesWithTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << PRLIMIT << " is missing";
  struct Case {
    bool create;
    std::size_t megabytes;
    std::size_t limit_mib;
  };
  const Case cases[] = {{true, 10, 112}, {true, 10, 144}, {false, 10, 144},
                        {false, 10, 176}, {true, 25, 256}, {false, 25, 320}};
  TestHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.create ? "create " : "update ") + std::to_string(c.megabytes) +
                 " MB at " + std::to_string(c.limit_mib) + " MiB");
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "lumaket.db";
    stored_library(file);
    const std::int64_t before = saves_in(file);
    const Session session = run_session(server_spec(home, file, c.limit_mib, {"--allow-writes"}),
                                        {save_request(1, c.create, c.megabytes)});
    EXPECT_EQ(session.end.signal, 0) << session.end.err;
    EXPECT_EQ(session.end.exit_code, 0) << session.end.err;
    const std::string& reply = session.replies.at(0);
    const bool saved = tool_success(reply).has_value();
    EXPECT_TRUE(saved || says_not_saved(reply)) << reply.substr(0, 200);
    EXPECT_EQ(saves_in(file) - before, saved ? 1 : 0) << reply.substr(0, 200);
    EXPECT_EQ(query_file_text(file, "SELECT max(length(replacement)) FROM snippets"),
              saved ? std::to_string(c.megabytes * 1'000'000) : "1");
  }
}

// An assistant that tries a failed create again, up to three times: the
// library holds one snippet for each reply that said it saved, where every
// try fails and where the first succeeds.
TEST(MemoryLimit, ARetryingClientGetsOneSnippetPerSuccessfulReply) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << PRLIMIT << " is missing";
  TestHome home;
  for (const std::size_t limit : {128, 192}) {
    SCOPED_TRACE("--as " + std::to_string(limit) + " MiB");
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "lumaket.db";
    stored_library(file);
    ServerProcess server(server_spec(home, file, limit, {"--allow-writes"}));
    int successes = 0;
    for (int attempt = 1; attempt <= 3 && successes == 0; ++attempt) {
      server.send_line(save_request(attempt, true, 10));
      if (tool_success(server.read_line().value_or(""))) ++successes;
    }
    server.close_input();
    EXPECT_EQ(server.wait().signal, 0);
    EXPECT_EQ(query_file_text(file, "SELECT count(*) FROM snippets WHERE title = 'Big'"),
              std::to_string(successes));
  }
}

// list_categories of 100,000 categories once unwound a reply tree that took
// more memory to tear down than the loop holds back, and ended with a
// signal. Now every limit gets the full list or the storage failure, twice.
TEST(MemoryLimit, ListCategoriesOfAHundredThousandNeverEndsWithASignal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << PRLIMIT << " is missing";
  TestHome home;
  TempLibrary lib(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO snippets(id, title, category, replacement, updated_at) SELECT "
      "printf('77777777-7777-4777-8777-%012d', i), 'Title ' || i, "
      "'Category number ' || i || ' of many', 'short phrase e', 0 FROM n;");
  const std::vector<std::string> requests = {tool_request(1, "list_categories", "{}"),
                                             tool_request(2, "list_categories", "{}")};
  const Session reference = run_session(server_spec(home, lib.path(), std::nullopt), requests);
  ASSERT_EQ(reference.end.exit_code, 0) << reference.end.err;
  for (const std::size_t limit : {64, 96, 128, 144, 160, 192}) {
    SCOPED_TRACE("--as " + std::to_string(limit) + " MiB");
    const Session limited = run_session(server_spec(home, lib.path(), limit), requests);
    EXPECT_EQ(limited.end.signal, 0) << limited.end.err;
    EXPECT_EQ(limited.end.exit_code, 0) << limited.end.err;
    ASSERT_EQ(limited.replies.size(), 2u);
    for (int id = 1; id <= 2; ++id) {
      const std::string& reply = limited.replies[id - 1];
      EXPECT_TRUE(reply == reference.replies[id - 1] || reply == storage_failure(id))
          << "request " << id << ": " << reply.substr(0, 200);
    }
  }
}

// A request of 5,000,000 array elements (10 MB): its tree once took as
// much memory again to tear down, under the limit or not, and the server
// ended with a signal. Now it is answered or refused as out of memory, and
// the next request is answered.
TEST(MemoryLimit, ALargeRequestTreeNeverEndsWithASignal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << PRLIMIT << " is missing";
  TestHome home;
  TempLibrary lib;
  std::string zeros = "0";
  for (int i = 1; i < 5'000'000; ++i) zeros += ",0";
  const std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[)" + zeros + "]}}",
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"};
  for (const std::size_t limit : {128, 192, 384}) {
    SCOPED_TRACE("--as " + std::to_string(limit) + " MiB");
    const Session limited = run_session(server_spec(home, lib.path(), limit), requests);
    EXPECT_EQ(limited.end.signal, 0) << limited.end.err;
    ASSERT_EQ(limited.replies.size(), 2u);
    EXPECT_TRUE(limited.replies[0] == R"({"id":1,"jsonrpc":"2.0","result":{}})" ||
                limited.replies[0] == R"({"error":{"code":-32603,"message":"Internal error: )"
                                      R"(out of memory"},"id":null,"jsonrpc":"2.0"})")
        << limited.replies[0];
    EXPECT_EQ(limited.replies[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
