/*
 * Draws random read requests for the server's tools, each as a line ready to send together with a
 * short readable form, and can answer such a line in this process over a connection of its own.
 * That second answer goes through the same dispatch code but reads by statements, which gives the
 * server's reply something to be held against. The last two functions cover the failure replies
 * that a read may get instead of its content.
 */
#include "driver/chaos_reads.h"

#include <iterator>

#include <nlohmann/json.hpp>

#include "driver/chaos_changes.h"
#include "driver/pressure_session.h"
#include "library_shape.h"
#include "mcp/dispatch.h"
#include "support/sql_floor.h"

namespace lumaket::bench {
namespace {

// Besides plain words there are empty and blank queries, a non-ASCII letter, the LIKE wildcards %
// and _, and text bindings such as ;w3.
constexpr std::string_view QUERIES[] = {"", "schedule", "please confirm schedule", "same", "chaos",
                                        "note", "Ärzte", "other", "100%", "a_b", ";w3", ";chaos2",
                                        "e", "chaos lorem ipsum", "  "};
constexpr std::string_view CATEGORIES[] = {"Work", " work ", "Chaos", "Personal", "", "Extra 1", "Ärzte"};
constexpr int LIMITS[] = {1, 5, 100};

// The result includes its quotes and escapes, so it can be pasted into the objects built by hand
// below. The text must be valid UTF-8, or dump() throws.
std::string json_text(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::string ReadMaker::search_arguments() {
  // Made an object explicitly, because a default json value is null: when no argument is drawn,
  // about 0.2 * 0.8 * 0.7 = 11% of the time, the result must be "{}" and not "null".
  nlohmann::json arguments = nlohmann::json::object();
  if (prng_.chance(0.8)) arguments["query"] = pick<std::string_view>(prng_, QUERIES);
  if (prng_.chance(0.2)) arguments["category"] = pick<std::string_view>(prng_, CATEGORIES);
  if (prng_.chance(0.3)) arguments["limit"] = pick<int>(prng_, LIMITS);
  return arguments.dump();
}

std::string ReadMaker::snippet_arguments(const Ledger& ledger, bool render) {
  const auto& promised = ledger.promised();
  std::string name;
  // With an empty ledger, way 0 matches none of the conditions and falls through to the probe
  // binding in the last branch.
  const std::uint64_t way = prng_.between(0, 3);
  if (way == 0 && !promised.empty()) {
    // Mostly small ones: a 50 MB phrase costs seconds to answer twice.
    auto it = promised.begin();
    // The fourth draw is kept whatever its size, so large phrases are still read now and then: if
    // half the snippets were large, one pick in sixteen would be.
    for (int tries = 0; tries < 4; ++tries) {
      it = std::next(promised.begin(), static_cast<long>(prng_.between(0, promised.size() - 1)));
      if (it->second.phrase_bytes < 1000 * 1000) break;
    }
    name = R"("id":)" + json_text(it->first);
  } else if (way == 1) {
    name = R"("binding":";chaos)" + std::to_string(prng_.between(0, 9)) + "\"";
  } else if (way == 2) {
    name = R"("binding":";w)" + std::to_string(prng_.between(0, OTHER_BINDINGS - 1)) + "\"";
  } else {
    name = R"("binding":)" + json_text(render ? RENDER_PROBE_BINDING : GET_PROBE_BINDING);
  }
  if (!render) return "{" + name + "}";
  return "{" + name + R"(,"values":)" + std::string(RENDER_PROBE_VALUES) + "}";
}

ReadCall ReadMaker::next(const Ledger& ledger) {
  // Of the 20 values, 9 search, 3 list categories, 4 get and 4 render: 45, 15, 20 and 20 percent.
  const std::uint64_t tool = prng_.between(0, 19);
  std::string name, arguments;
  if (tool < 9) {
    name = "search_snippets";
    arguments = search_arguments();
  } else if (tool < 12) {
    name = "list_categories";
    arguments = "{}";
  } else if (tool < 16) {
    name = "get_snippet";
    arguments = snippet_arguments(ledger, false);
  } else {
    name = "render_snippet";
    arguments = snippet_arguments(ledger, true);
  }
  return {tool_call_line(name, arguments), name + " " + arguments};
}

ReadCall ReadMaker::listing() {
  // Words that the many rows titled Same, or the client's many untitled
  // ones, all hold: ties in list order, in reach of the limit.
  constexpr std::string_view ARGUMENTS[] = {
      R"({"query":"same","limit":100})", R"({"query":"same","limit":100})",
      R"({"query":"chaos","limit":100})", R"({"query":"note","limit":100})", R"({"limit":100})"};
  if (prng_.chance(0.2)) return {tool_call_line("list_categories", "{}"), "list_categories {}"};
  // The query "same" stands in the list twice to double its share of the draws.
  const std::string_view arguments = pick<std::string_view>(prng_, ARGUMENTS);
  return {tool_call_line("search_snippets", arguments), "search_snippets " + std::string(arguments)};
}

Result<void> Reference::open(const std::string& library) {
  auto db = open_floor_connection(library.c_str(), Tuning::Server);
  if (!db) return std::unexpected(db.error());
  library_ = std::make_unique<storage::SnippetLibrary>(std::move(*db));
  library_->set_read_path(storage::ReadPath::Statements);
  return {};
}

std::string Reference::answer(std::string_view line) {
  // Requests are built with the line feed the server needs; only this view is shortened, not the
  // caller's text.
  if (line.ends_with('\n')) line.remove_suffix(1);
  // Neither this text nor "(no reply)" is JSON, so neither can equal a well-formed reply.
  if (!library_) return "(the reference is closed)";
  return mcp::reply_line(line, *library_, true).value_or("(no reply)");
}

std::string storage_failure_reply() {
  // Written out byte for byte, with the keys in the sorted order in which nlohmann::json dumps
  // them. The id is fixed, so it matches only the reply to a request with id 1.
  return R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Lumaket could not read its library","type":"text"}],"isError":true}})";
}

bool is_out_of_memory_reply(std::string_view reply) {
  // Both marks are required: -32603 is JSON-RPC's general internal error, and the words alone
  // could stand in a snippet's text.
  return reply.find(R"("code":-32603)") != std::string_view::npos &&
         reply.find("out of memory") != std::string_view::npos;
}

}  // namespace lumaket::bench
