// Reading requests and writing replies: the JSON work of every message.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "gen/phrase_maker.h"
#include "library_shape.h"
#include "mcp/catalogue.h"

namespace lumaket::bench {
namespace {

const std::string INITIALIZE_REQUEST =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{"roots":{"listChanged":true},"sampling":{}},"clientInfo":{"name":"host","version":"1.2.3"}}})";
const std::string SEARCH_REQUEST =
    R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"search_snippets",)"
    R"("arguments":{"query":"please confirm schedule","category":"Meetings","limit":20}}})";
const std::string RENDER_REQUEST =
    R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":"render_snippet",)"
    R"("arguments":{"binding":";benchrender","values":{"Priority":"High","Due":"2025-03-04"}}}})";

// A search result of `limit` summaries with realistic previews, as the
// search tool builds it.
nlohmann::json search_result(std::size_t limit) {
  // Seeding afresh on each call makes the same limit give the same snippets, so timings from
  // different runs cover the same text.
  Prng prng(GENERATOR_SEED);
  const Vocabulary vocabulary(prng);
  nlohmann::json snippets = nlohmann::json::array();
  for (std::size_t i = 0; i < limit; ++i) {
    std::string preview = make_sentences(prng, vocabulary, 120);
    // make_sentences may return more than 120 bytes, so longer previews are cut to 120 and given
    // an ellipsis, which takes 3 bytes in UTF-8: 123 at most.
    if (preview.size() > 120) preview = preview.substr(0, 120) + "\u2026";
    // The fixed prefix has 32 characters and 1000 + i adds four, so ids keep the 36-character UUID
    // form up to i = 8999. Every fifth snippet is a favorite, which makes 4 of 20.
    snippets.push_back({{"binding", ";" + unique_word(i)}, {"category", "Support"}, {"enabled", true},
                        {"favorite", i % 5 == 0}, {"id", "0b3f5c1e-8a2d-4e6f-9c71-5d2a8b4e" + std::to_string(1000 + i)},
                        {"preview", preview}, {"readOnly", false}, {"scope", "personal"},
                        {"title", make_title(prng, vocabulary)}});
  }
  // These two values are constant and do not follow `limit`; the reply has the shape of a page cut
  // from a larger match.
  return {{"snippets", snippets}, {"total", 1234}, {"truncated", true}};
}

// Carries the result twice, once as indented text inside a JSON string and once as a structured
// value. Writing such a reply therefore includes escaping every quote of the embedded text.
nlohmann::json tool_reply(const nlohmann::json& structured) {
  nlohmann::json content = nlohmann::json::array();
  content.push_back({{"type", "text"}, {"text", write_indented(structured)}});
  return {{"id", 17}, {"jsonrpc", "2.0"},
          {"result", {{"content", content}, {"isError", false}, {"structuredContent", structured}}}};
}

// The outcome of read_json is not checked, so callers must pass valid JSON; otherwise the time of
// a rejection would be reported.
void BM_ReadJson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = read_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ReadJson, initialize_request, INITIALIZE_REQUEST);
BENCHMARK_CAPTURE(BM_ReadJson, search_request, SEARCH_REQUEST);
BENCHMARK_CAPTURE(BM_ReadJson, render_request, RENDER_REQUEST);

// The reply is built and written once before the timed loop, so only reading it back is measured.
// Its 20 snippets match the limit in SEARCH_REQUEST.
void BM_ReadJson_SearchReply(benchmark::State& state) {
  const std::string text = write_compact(tool_reply(search_result(20)));
  BM_ReadJson(state, text);
}
BENCHMARK(BM_ReadJson_SearchReply);

void BM_WriteCompact_SearchReply(benchmark::State& state) {
  const nlohmann::json reply = tool_reply(search_result(static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_compact(reply);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The reply never changes, so the size from the last pass holds for all of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact_SearchReply)->Arg(20)->Arg(100);

// Times on its own the indented writing that tool_reply does for its text part.
void BM_WriteIndented_SearchResult(benchmark::State& state) {
  const nlohmann::json result = search_result(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = write_indented(result);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteIndented_SearchResult)->Arg(20)->Arg(100);

// The catalogue is put into the reply before the loop, which leaves only the writing in the
// measurement.
void BM_WriteCompact_ToolsList(benchmark::State& state) {
  const nlohmann::json reply = {{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"tools", mcp::tool_catalogue(false)}}}};
  for (auto _ : state) {
    std::string text = write_compact(reply);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteCompact_ToolsList);

}  // namespace
}  // namespace lumaket::bench
