// list_categories' counting step: many distinct category names against many
// visible snippets. Counting per name by scanning every snippet would cost
// names x snippets; the counts must come in linear total time.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "mcp/tools/list_categories.h"

namespace lumaket::bench {
namespace {

// `names` categories "Category N" and `snippets` snippets spread over them,
// every other one spelled in upper case.
void BM_CategoryEntries(benchmark::State& state) {
  const std::size_t name_count = static_cast<std::size_t>(state.range(0));
  const std::size_t snippet_count = static_cast<std::size_t>(state.range(1));
  auto names = std::make_shared<std::vector<std::string>>();
  for (std::size_t i = 0; i < name_count; ++i) names->push_back("Category " + std::to_string(i));
  std::vector<std::string> categories(snippet_count);
  for (std::size_t i = 0; i < snippet_count; ++i) {
    categories[i] = (i % 2 ? "CATEGORY " : "category ") + std::to_string(i % name_count);
  }
  std::vector<mcp::CategoryCount> visible;
  for (const std::string& category : categories) visible.push_back({category, 1});
  for (auto _ : state) {
    auto entries = mcp::category_entries(names, visible);
    benchmark::DoNotOptimize(entries.compact());
  }
}
BENCHMARK(BM_CategoryEntries)
    ->Args({1000, 100000})->Args({10000, 100000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumaket::bench
