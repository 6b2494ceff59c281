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

// The structured content of a successful tool result line; null otherwise.
nlohmann::json structured(const std::optional<std::string>& line) {
  if (!line) return nullptr;
  auto reply = nlohmann::json::parse(*line, nullptr, false);
  if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) {
    return nullptr;
  }
  return reply["result"].value("structuredContent", nlohmann::json());
}

// Whether the entries of `partial` appear in `full` in the same order, each
// matched by `fits(part, whole)`.
template <typename Fits>
bool in_order_within(const nlohmann::json& partial, const nlohmann::json& full, Fits fits) {
  if (!partial.is_array() || !full.is_array()) return false;
  auto next = full.begin();
  for (const auto& part : partial) {
    while (next != full.end() && !fits(part, *next)) ++next;
    if (next == full.end()) return false;
    ++next;
  }
  return true;
}

// What a tolerant read that stopped at a failing row may answer instead of
// the full answer: for a search, some of its snippets in their order, with
// the total they make; for the category list, some of its categories in
// their order, none counted higher. Nothing else may come out partial.
bool is_part_of(const nlohmann::json& partial, const nlohmann::json& full) {
  if (full.contains("snippets")) {
    return partial.size() == full.size() &&
           in_order_within(partial["snippets"], full["snippets"],
                           [](const auto& a, const auto& b) { return a == b; }) &&
           partial["total"] == partial["snippets"].size() && partial["truncated"] == false;
  }
  if (full.contains("categories")) {
    return partial.size() == full.size() &&
           in_order_within(partial["categories"], full["categories"],
                           [](const auto& a, const auto& b) {
                             return a["name"] == b["name"] && a["count"].is_number_unsigned() &&
                                    a["count"] <= b["count"];
                           });
  }
  return false;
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
              Check check, bool snapshot_reads = true) {
  Figures figures;
  FaultyLibrary clean(base);
  clean.library().set_read_path(testing::comparison_path(snapshot_reads));
  const auto expected = reply_line(line, clean.library(), allow_writes);
  const testing::FaultCounts counts = testing::fault_counts();
  for (const DiskFault& fault : testing::disk_faults()) {
    for (bool persistent : {false, true}) {
      for (int nth = 1; nth <= counts[static_cast<std::size_t>(fault.kind)]; ++nth) {
        SCOPED_TRACE(line + ": " + describe(fault, nth, persistent));
        FaultyLibrary faulty(base);
        faulty.library().set_read_path(testing::comparison_path(snapshot_reads));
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

// Read from the snapshot and through the statements (whose tolerant reads
// can stop part way and answer with the rows before the failure); the
// filler snippets spread the tables over many pages, so that a read can
// fail part way through its rows.
TEST(ServingUnderFaults, ReadsAnswerOrReportTheLibraryAtEveryFaultPoint) {
  testing::TempLibrary lib;
  for (int i = 0; i < 60; ++i) {
    const std::string id = testing::insert_snippet(
        lib, {.title = "Filler " + std::to_string(i), .phrase = std::string(400, 'a')});
    testing::insert_binding(lib, id, ";f" + std::to_string(i));
  }
  fill_signature_and_address(lib);
  // Every match of the search fits in one reply, so that the full answer
  // holds every snippet a partial one may show.
  const std::string lines[] = {
      call("search_snippets", R"({"query":"a","limit":100})"),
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
      EXPECT_TRUE(is_part_of(structured(reply), structured(expected))) << *reply;
    } else {
      ++figures.errors;
      EXPECT_EQ(r.text, READ_FAILURE);
    }
  };
  for (const bool snapshot_reads : {true, false}) {
    for (const std::string& line : lines) {
      const Figures f = sweep(lib.path(), line, false, judge, snapshot_reads);
      std::printf("[faults] %s%s: %d fault points, %d full answers, %d partial answers, %d "
                  "\"%s\"\n",
                  snapshot_reads ? "" : "(statements) ", line.c_str(), f.points, f.same_answer,
                  f.partial_answer, f.errors, READ_FAILURE);
    }
  }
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
