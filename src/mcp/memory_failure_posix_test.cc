// Running out of memory while requests are answered, swept over every
// allocation of a request (failing one) and over address spaces of every
// size (failing all that do not fit): each reply is the full answer or the
// reading tools' storage failure, never a part of an answer, the loop goes
// on, and the next request gets the full answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/transport.h"
#include "support/allocation_faults.h"
#include "support/run_lines.h"
#include "support/snapshot_differential.h"
#include "support/temp_library.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::AllocationFault;
using testing::RunOutcome;
using testing::TempLibrary;

std::string tool_line(std::string_view tool, const nlohmann::json& arguments) {
  nlohmann::json params = nlohmann::json::object();
  params["name"] = tool;
  params["arguments"] = arguments;
  nlohmann::json request = nlohmann::json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = 7;
  request["method"] = "tools/call";
  request["params"] = std::move(params);
  return request.dump() + "\n";
}

// What a line gets when not even an error reply can be built.
constexpr std::string_view LAST_RESORT_REPLY =
    R"({"error":{"code":-32603,"message":"Internal error: out of memory"},"id":null,"jsonrpc":"2.0"})";

constexpr std::string_view STORAGE_FAILURE_REPLY =
    R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"Lumaket could not read its library","type":"text"}],"isError":true}})";

// Another connection's commit that changes no answer, so that the next
// request reads the snapshot again.
constexpr std::string_view UNSEEN_WRITE =
    "UPDATE snippets SET version = version + 1 WHERE rowid = (SELECT min(rowid) FROM snippets)";

// What the library holds when a session starts.
enum class Start {
  Cold,          // no snapshot: the first request reads it
  Warm,          // the current snapshot, read before the session
  AfterACommit,  // a snapshot that another connection's commit made stale
};

struct SweepCase {
  std::string name;
  std::string line;
  Start start;
};

std::vector<SweepCase> sweep_cases() {
  nlohmann::json word = nlohmann::json::object();
  word["query"] = "e";
  word["limit"] = 100;
  return {
      {"first search", tool_line("search_snippets", word), Start::Cold},
      {"search", tool_line("search_snippets", word), Start::Warm},
      {"search of everything", tool_line("search_snippets", nlohmann::json::object()),
       Start::Cold},
      {"list_categories", tool_line("list_categories", nlohmann::json::object()), Start::Cold},
      {"search after a commit", tool_line("search_snippets", word), Start::AfterACommit},
  };
}

// A library with rows of every kind, unreadable ones and bindings included,
// but only names list_categories can read (it fails on any other), and
// ten phrases of 160 KB: a request takes more than the loop's reserve gives
// back.
void fill_library(TempLibrary& lib) {
  testing::Choices choices(5);
  lib.exec(testing::generated_rows_sql(choices, 40));
  lib.exec("DELETE FROM categories WHERE typeof(name) <> 'text' OR name = CAST(X'C328' AS TEXT);"
           "UPDATE snippets SET category = 'Work' WHERE typeof(category) <> 'text' OR "
           "category = CAST(X'C328' AS TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
           "INSERT INTO snippets(id, title, category, replacement, updated_at) "
           "SELECT printf('11111111-1111-4111-8111-%012d', i), 'Long ' || i, 'Work', "
           "printf('%.*c', 160000, 'e'), 0 FROM n;");
}

// The request twice in one session, under the fault that `arm` makes; the
// session runs `observe` with the fault before it ends.
template <typename Arm, typename Observe = void (*)(const AllocationFault&)>
RunOutcome session(TempLibrary& lib, const SweepCase& c, Arm arm,
                   Observe observe = [](const AllocationFault&) {}) {
  // Released, the next read goes to the statements; the one after reads a
  // snapshot again.
  lib.library().release_snapshot();
  (void)lib.library().find_snippets("");
  if (c.start != Start::Cold) (void)lib.library().find_snippets("");
  if (c.start == Start::AfterACommit) lib.exec(UNSEEN_WRITE);
  return testing::run_lines_through(c.line + c.line, [&](std::FILE* in, std::FILE* out) {
    const AllocationFault fault = arm();
    auto served = serve_stdio(in, out, lib.library(), false);
    observe(fault);
    return served;
  });
}

// Checks a session run under a fault: both requests answered, each fully
// or with the storage failure (or, with `starved`, the last resort), and the
// loop ended normally.
void expect_whole_replies(const RunOutcome& run, const std::string& full, bool starved = false) {
  EXPECT_TRUE(run.result) << run.result.error().chain();
  ASSERT_EQ(run.replies.size(), 2u) << run.raw_output.substr(0, 300);
  for (const std::string& reply : run.replies) {
    EXPECT_TRUE(reply == full || reply == STORAGE_FAILURE_REPLY ||
                (starved && reply == LAST_RESORT_REPLY))
        << reply.substr(0, 300);
  }
}

// 2 to 20, then evenly spaced up to `last`, about 60 points in all. The
// first allocation is the loop's line buffer: without it the loop never
// starts, as a server that cannot start.
std::vector<std::uint64_t> sweep_points(std::uint64_t last) {
  std::vector<std::uint64_t> points;
  for (std::uint64_t n = 2; n <= std::min<std::uint64_t>(20, last); ++n) points.push_back(n);
  const std::uint64_t step = std::max<std::uint64_t>(1, last / 40);
  for (std::uint64_t n = 21; n <= last; n += step) points.push_back(n);
  return points;
}

TEST(MemoryFailure, EveryAllocationOfARequestFailedInTurn) {
  for (const SweepCase& c : sweep_cases()) {
    SCOPED_TRACE(c.name);
    TempLibrary lib;
    fill_library(lib);
    const RunOutcome clean = session(lib, c, [] { return AllocationFault::nth(0); });
    ASSERT_EQ(clean.replies.size(), 2u);
    const std::string full = clean.replies[0];
    ASSERT_NE(full, STORAGE_FAILURE_REPLY);
    std::uint64_t allocations = 0;
    session(lib, c, [] { return AllocationFault::nth(0); },
            [&](const AllocationFault& counter) { allocations = counter.count(); });
    for (const std::uint64_t n : sweep_points(allocations)) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
      const RunOutcome run = session(lib, c, [n] { return AllocationFault::nth(n); });
      expect_whole_replies(run, full);
      // A single failure is absorbed: the request is answered again.
      for (const std::string& reply : run.replies) EXPECT_EQ(reply, full);
    }
    EXPECT_EQ(session(lib, c, [] { return AllocationFault::nth(0); }).replies[0], full);
  }
}

TEST(MemoryFailure, AddressSpacesOfEverySize) {
  for (const SweepCase& c : sweep_cases()) {
    SCOPED_TRACE(c.name);
    TempLibrary lib;
    fill_library(lib);
    std::size_t peak = 0;
    const RunOutcome clean = session(lib, c, [] { return AllocationFault::nth(0); },
                                     [&](const AllocationFault& counter) { peak = counter.peak(); });
    ASSERT_EQ(clean.replies.size(), 2u);
    const std::string full = clean.replies[0];
    bool failed = false;
    // From what the loop holds before any request (its 64 KiB line buffer
    // and its 3 MiB reserve; below that it frees the snapshot, and then
    // starts no request without the reserve) to room for everything.
    const std::size_t floor = (64 + 3 * 1024 + 16) * 1024;
    for (std::size_t budget = floor; budget <= peak + peak / 8; budget += (peak - floor) / 30 + 1) {
      SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(peak));
      const RunOutcome run = session(lib, c, [budget] { return AllocationFault::budget(budget); });
      expect_whole_replies(run, full);
      if (run.replies.empty() || run.replies[0] != STORAGE_FAILURE_REPLY) continue;
      failed = true;
      const std::string record = "[ERROR] mcp storage error: memory ran out while answering";
      EXPECT_TRUE(std::ranges::any_of(run.log, [&](const std::string& r) {
        return r.starts_with(record);
      }));
    }
    // A request that reads the snapshot afresh needs more than some
    // budgets hold; one from a snapshot in place (or in place of one) needs
    // little.
    if (c.start == Start::Cold) {
      EXPECT_TRUE(failed) << "no budget was too small";
    }
    EXPECT_EQ(session(lib, c, [] { return AllocationFault::nth(0); }).replies[0], full);
  }
}

constexpr std::string_view SWEPT_ID = "5e5e5e5e-0000-4000-8000-000000000001";

// The sum of every snippet's version: a save, create or update, raises it
// by exactly one, and anything less than a save leaves it.
std::int64_t saves_so_far(TempLibrary& lib) {
  return std::stoll(lib.query_text("SELECT sum(version) FROM snippets"));
}

// Whether a reply to a save says it saved: a tool result that is no error.
bool says_saved(const std::string& reply) {
  const auto value = nlohmann::json::parse(reply, nullptr, false);
  return value.contains("result") && value["result"].value("isError", true) == false;
}

// How a sweep of saves came out.
struct SaveSweep {
  int saved = 0;
  int refused = 0;
};

// One save of `line` under the fault `arm` makes: the library must hold the
// save exactly when the reply says so, and a reply that does not say so must
// be the save's own failure or the loop's last resort.
template <typename Arm>
void expect_save_agrees(TempLibrary& lib, const std::string& line, Arm arm, SaveSweep& sweep) {
  static const std::string not_saved =
      R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"memory ran out before )"
      R"(anything was saved","type":"text"}],"isError":true}})";
  const std::int64_t before = saves_so_far(lib);
  const RunOutcome run = testing::run_lines_through(line, [&](std::FILE* in, std::FILE* out) {
    const AllocationFault fault = arm();
    return serve_stdio(in, out, lib.library(), true);
  });
  EXPECT_TRUE(run.result) << run.result.error().chain();
  ASSERT_EQ(run.replies.size(), 1u) << run.raw_output.substr(0, 300);
  const std::string& reply = run.replies[0];
  const bool says = says_saved(reply);
  ++(says ? sweep.saved : sweep.refused);
  EXPECT_EQ(saves_so_far(lib) - before, says ? 1 : 0) << reply.substr(0, 300);
  if (!says) {
    EXPECT_TRUE(reply == not_saved || reply == LAST_RESORT_REPLY) << reply;
  }
}

// A save, create or update, with a phrase larger than the reserve gives
// back, under the same faults: the library holds the save exactly when its
// reply says so, whatever ran out and wherever, and both outcomes occur.
TEST(MemoryFailure, ASaveIsInTheLibraryExactlyWhenItsReplySaysSo) {
  const std::string phrase(400'000, 'p');
  const nlohmann::json create = {{"title", "Swept"}, {"phrase", phrase}};
  const nlohmann::json update = {{"id", SWEPT_ID}, {"phrase", phrase}};
  for (const auto& [name, arguments] : {std::pair{"create", create}, std::pair{"update", update}}) {
    SCOPED_TRACE(name);
    TempLibrary lib;
    testing::insert_snippet(lib, {.id = std::string(SWEPT_ID), .title = "Swept"});
    const std::string line = tool_line("save_snippet", arguments);
    std::uint64_t allocations = 0;
    std::size_t peak = 0;
    testing::run_lines_through(line, [&](std::FILE* in, std::FILE* out) {
      const AllocationFault counter = AllocationFault::nth(0);
      auto served = serve_stdio(in, out, lib.library(), true);
      allocations = counter.count();
      peak = counter.peak();
      return served;
    });
    SaveSweep sweep;
    for (const std::uint64_t n : sweep_points(allocations)) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
      expect_save_agrees(lib, line, [n] { return AllocationFault::nth(n); }, sweep);
    }
    const std::size_t floor = (64 + 3 * 1024 + 16) * 1024;
    for (std::size_t budget = floor; budget <= peak + peak / 8; budget += (peak - floor) / 30 + 1) {
      SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(peak));
      expect_save_agrees(lib, line, [budget] { return AllocationFault::budget(budget); }, sweep);
    }
    EXPECT_GT(sweep.saved, 0);
    EXPECT_GT(sweep.refused, 0);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
