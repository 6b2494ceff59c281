// Answering fill-ins: render_snippet's template steps on phrases with many
// distinct list fill-ins, each with a choice list of its own, answered or
// not. Looking up answers, keys and choice lists must cost linear total time,
// so the answered run may cost no more than the unanswered one.
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/storage/records.h"
#include "core/templates/fill_ins.h"
#include "core/templates/render.h"
#include "core/templates/tokens.h"

namespace lumaket::bench {
namespace {

const templates::CalendarDate TODAY{std::chrono::year{2025}, std::chrono::month{3},
                                    std::chrono::day{4}};

struct FillInCase {
  std::string phrase;
  std::vector<storage::ChoiceList> choice_lists;
  nlohmann::json values = nlohmann::json::object();
};

// `count` fill-ins {{list:FieldN}}; the keys of `values` are spelled in upper
// case and the answers in lower case, so every match goes through the
// case-insensitive comparison.
FillInCase fill_in_case(std::size_t count, bool answered) {
  FillInCase c;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string label = "Field" + std::to_string(i);
    c.phrase += "Item {{list:" + label + "}}\n";
    c.choice_lists.push_back({label, {"Low", "Medium", "High"}});
    if (answered) c.values["FIELD" + std::to_string(i)] = "high";
  }
  return c;
}

void BM_RenderFillIns(benchmark::State& state, bool answered) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const FillInCase c = fill_in_case(count, answered);
  const nlohmann::json* values = answered ? &c.values : nullptr;
  for (auto _ : state) {
    const auto tokens = templates::parse_template(c.phrase);
    const auto fill_ins = templates::collect_fill_ins(tokens);
    auto keys = templates::check_answer_keys(fill_ins, values);
    auto result = templates::answer_fill_ins(fill_ins, values, c.choice_lists);
    if (!keys || !result) {
      state.SkipWithError("the answers were refused");
      return;
    }
    auto rendered = templates::render_phrase(tokens, TODAY, result->answers);
    benchmark::DoNotOptimize(rendered);
  }
  state.SetComplexityN(state.range(0));
}

void BM_RenderFillIns_Answered(benchmark::State& state) { BM_RenderFillIns(state, true); }
void BM_RenderFillIns_Unanswered(benchmark::State& state) { BM_RenderFillIns(state, false); }

BENCHMARK(BM_RenderFillIns_Answered)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Arg(100000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFillIns_Unanswered)
    ->Arg(1000)->Arg(4000)->Arg(16000)->Arg(100000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumaket::bench
