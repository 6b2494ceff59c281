// The server on a failing disk and a failing random source: every reply is
// an answer or a clean error, nothing half-written is left, and the next
// request is served as if nothing had happened.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/os_random_testing.h"
#include "mcp/dispatch.h"
#include "support/fault_vfs.h"
#include "support/faulty_library.h"
#include "support/log_capture.h"
#include "support/temp_library.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::DiskFault;
using testing::FaultyLibrary;
using testing::library_contents;

constexpr const char* SIGNATURE_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* READ_FAILURE = "Lumaket could not read its library";

std::string call(std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}";
}

// A tool result's error flag and first text; "not a tool result" otherwise.
struct ToolReply {
  bool is_error = true;
  std::string text = "not a tool result";
};

ToolReply tool_reply(const std::optional<std::string>& line) {
  if (!line) return {};
  const auto reply = nlohmann::json::parse(*line, nullptr, false);
  if (!reply.is_object() || !reply.contains("result")) return {};
  const auto& result = reply["result"];
  if (!result.contains("isError") || !result["isError"].is_boolean()) return {};
  if (!result.contains("content") || result["content"].empty()) return {};
  const auto& text = result["content"][0]["text"];
  return {result["isError"].get<bool>(), text.is_string() ? text.get<std::string>() : ""};
}

// Signature (;sig) and Address (;addr, with a choice fill-in), folded into
// the library file.
void fill_signature_and_address(testing::TempLibrary& lib) {
  testing::insert_snippet(lib, {.id = SIGNATURE_ID, .title = "Signature", .category = "Email",
                                .phrase = "Best,\nAnna"});
  testing::insert_binding(lib, SIGNATURE_ID, ";sig");
  const std::string addr = testing::insert_snippet(
      lib, {.title = "Address", .phrase = "Main Street {{list:Priority}}{{cursor}}"});
  testing::insert_binding(lib, addr, ";addr");
  testing::checkpoint(lib, "INSERT INTO choice_lists(name, options, updated_at) "
                           "VALUES('Priority', '[\"Low\",\"High\"]', 0);");
}

struct Figures {
  int points = 0;
  int same_answer = 0;
  int partial_answer = 0;  // a tolerant read that stopped at the failing row
  int errors = 0;
};

// Runs `line` on a fresh copy of `base` at every fault point a clean run of
// it has, once and for good; then `check(reply, library)` judges each reply,
// and the same connection, healthy again, must answer `line` as a clean run
// does.
template <typename Check>
Figures sweep(const std::filesystem::path& base, const std::string& line, bool allow_writes,
              Check check) {
  Figures figures;
  FaultyLibrary clean(base);
  const auto expected = reply_line(line, clean.library(), allow_writes);
  const testing::FaultCounts counts = testing::fault_counts();
  for (const DiskFault& fault : testing::disk_faults()) {
    for (bool persistent : {false, true}) {
      for (int nth = 1; nth <= counts[static_cast<std::size_t>(fault.kind)]; ++nth) {
        SCOPED_TRACE(line + ": " + describe(fault, nth, persistent));
        FaultyLibrary faulty(base);
        testing::plan_fault({fault.kind, nth, fault.error, persistent});
        const auto reply = reply_line(line, faulty.library(), allow_writes);
        testing::clear_fault();
        ++figures.points;
        check(reply, expected, faulty, figures);
        if (!allow_writes) {
          EXPECT_EQ(reply_line(line, faulty.library(), allow_writes), expected);
        }
      }
    }
  }
  return figures;
}

// Read with and without the memory map, so that pages come through both
// of SQLite's ways of reading them; the filler snippets spread the tables
// over many pages, so that a read can fail part way through its rows.
TEST(ServingUnderFaults, ReadsAnswerOrReportTheLibraryAtEveryFaultPoint) {
  testing::TempLibrary lib;
  for (int i = 0; i < 60; ++i) {
    const std::string id = testing::insert_snippet(
        lib, {.title = "Filler " + std::to_string(i), .phrase = std::string(400, 'a')});
    testing::insert_binding(lib, id, ";f" + std::to_string(i));
  }
  fill_signature_and_address(lib);
  const std::string lines[] = {
      call("search_snippets", R"({"query":"a"})"),
      call("get_snippet", R"({"binding":";sig"})"),
      call("get_snippet", std::string(R"({"id":")") + SIGNATURE_ID + "\"}"),
      call("list_categories", "{}"),
      call("render_snippet", R"({"binding":";addr","values":{"Priority":"High"}})"),
  };
  const auto judge = [](const auto& reply, const auto& expected, FaultyLibrary&,
                        Figures& figures) {
    const ToolReply r = tool_reply(reply);
    if (reply == expected) {
      ++figures.same_answer;
    } else if (!r.is_error) {
      ++figures.partial_answer;
    } else {
      ++figures.errors;
      EXPECT_EQ(r.text, READ_FAILURE);
    }
  };
  for (const bool mapped : {true, false}) {
    testing::set_memory_map(mapped);
    for (const std::string& line : lines) {
      const Figures f = sweep(lib.path(), line, false, judge);
      std::printf("[faults] %s%s: %d fault points, %d full answers, %d partial answers, %d "
                  "\"%s\"\n",
                  mapped ? "" : "(no memory map) ", line.c_str(), f.points, f.same_answer,
                  f.partial_answer, f.errors, READ_FAILURE);
    }
  }
  testing::set_memory_map(true);
}

// Through the whole request path: the reply to a failed save is an error
// result, the library keeps nothing of it, and the next requests (a read
// and another save) are served.
TEST(ServingUnderFaults, SaveRepliesAreErrorsOrCommittedAtEveryFaultPoint) {
  testing::TempLibrary lib;
  fill_signature_and_address(lib);
  const std::string before = library_contents(lib.path());
  const std::string line =
      call("save_snippet", std::string(R"({"id":")") + SIGNATURE_ID + R"(","binding":";new"})");
  std::string saved;
  {
    FaultyLibrary clean(lib.path());
    ASSERT_FALSE(tool_reply(reply_line(line, clean.library(), true)).is_error);
    saved = library_contents(clean.path());
  }
  const Figures f = sweep(
      lib.path(), line, true,
      [&](const auto& reply, const auto&, FaultyLibrary& faulty, Figures& figures) {
        const ToolReply r = tool_reply(reply);
        EXPECT_EQ(library_contents(faulty.path()), r.is_error ? before : saved) << r.text;
        EXPECT_NE(r.text, "not a tool result");
        ++(r.is_error ? figures.errors : figures.same_answer);
        EXPECT_FALSE(tool_reply(reply_line(call("list_categories", "{}"), faulty.library(), true))
                         .is_error);
        const auto next = reply_line(call("save_snippet", R"({"phrase":"p","binding":";next"})"),
                                     faulty.library(), true);
        EXPECT_FALSE(tool_reply(next).is_error) << tool_reply(next).text;
      });
  std::printf("[faults] save_snippet update: %d fault points, %d committed answers, %d error "
              "replies\n",
              f.points, f.same_answer, f.errors);
}

Result<void> failing_source(std::span<std::uint8_t>) {
  return fail("random source failed", Error("no entropy"));
}

// Restores the operating system's random source however the test ends.
class FailingRandomSource {
 public:
  FailingRandomSource() { set_random_source_for_testing(failing_source); }
  ~FailingRandomSource() { set_random_source_for_testing(nullptr); }
};

TEST(ServingUnderFaults, FailingRandomSourceRefusesSavesAndWritesNothing) {
  testing::TempLibrary lib;
  fill_signature_and_address(lib);
  const std::string before = lib.dump();
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {R"({"phrase":"new"})", "failed to create a snippet id"},
      {std::string(R"({"id":")") + SIGNATURE_ID + R"(","binding":";fresh"})",
       "failed to create a binding id"},
      {std::string(R"({"id":")") + SIGNATURE_ID + R"(","title":"kept binding"})",
       "failed to create a binding id"},
  };
  {
    const FailingRandomSource failing;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.arguments);
      testing::LogCapture log;
      const ToolReply r = tool_reply(reply_line(call("save_snippet", c.arguments),
                                                lib.library(), true));
      EXPECT_TRUE(r.is_error);
      EXPECT_EQ(r.text, c.message);
      EXPECT_EQ(lib.dump(), before);
      // The reply names what failed; the log also says why.
      EXPECT_TRUE(log.has_message_starting("mcp storage error: " + c.message +
                                           ": random source failed: no entropy"));
    }
    EXPECT_FALSE(tool_reply(reply_line(call("get_snippet", R"({"binding":";sig"})"),
                                       lib.library(), true))
                     .is_error);
  }
  const ToolReply after =
      tool_reply(reply_line(call("save_snippet", cases[1].arguments), lib.library(), true));
  EXPECT_FALSE(after.is_error) << after.text;
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
