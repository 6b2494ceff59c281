/*
 * Times reads of one snippet library file, with list and find each run through the library object
 * and as bare SQL for comparison. Registration only stores closures; the file is opened when a
 * benchmark runs, so a path that cannot be opened shows up as a skipped benchmark. Each benchmark
 * function opens its own connection ahead of its timed loop. Registration has to come before the
 * benchmarks are run.
 */
#include "micro/storage_bench.h"

#include <memory>

#include <benchmark/benchmark.h>

#include "core/storage/library.h"
#include "library_shape.h"
#include "mcp/tools/tools.h"
#include "support/sql_floor.h"

namespace lumaket::bench {
namespace {

// Both sides run the same statements on the same file; the difference is
// what SnippetLibrary adds (locking, UUID parsing, row checks, records).
void through_library(benchmark::State& state, const std::string& path, std::string_view query, bool find) {
  auto library = storage::open_snippet_database(path);
  if (!library) {
    state.SkipWithError(library.error().chain().c_str());
    return;
  }
  (*library)->set_read_path(lumaket::storage::ReadPath::Statements);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = find ? (*library)->find_snippets(query) : (*library)->list_snippets();
    // SkipWithError only marks the run as failed; the return is what leaves the loop.
    if (!result) {
      state.SkipWithError(result.error().chain().c_str());
      return;
    }
    rows = result->size();
    benchmark::DoNotOptimize(result);
  }
  // Both sides report their row count, so a reader can check that the paired timings cover results
  // of equal size.
  state.counters["rows"] = static_cast<double>(rows);
}

void direct_sql(benchmark::State& state, const std::string& path, std::string_view query, bool find) {
  auto db = open_floor_connection(path.c_str(), Tuning::Default);
  if (!db) {
    state.SkipWithError(db.error().chain().c_str());
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = find ? floor_find_snippets(db->get(), query) : floor_list_snippets(db->get());
    if (!result) {
      state.SkipWithError(result.error().chain().c_str());
      return;
    }
    rows = *result;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// search_snippets over every snippet with a category argument of 16 KiB
// (blanks around a real name): the argument must be trimmed once, not once
// per snippet compared with it.
void search_long_category(benchmark::State& state, const std::string& path) {
  auto library = storage::open_snippet_database(path);
  if (!library) {
    state.SkipWithError(library.error().chain().c_str());
    return;
  }
  // Built once outside the loop: 8192 + 7 + 8192 = 16391 bytes.
  const nlohmann::json arguments = {
      {"query", ""}, {"category", std::string(8192, ' ') + "Support" + std::string(8192, ' ')}};
  for (auto _ : state) {
    auto result = mcp::search_snippets(**library, arguments);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

}  // namespace

void register_storage_benchmarks(const std::string& label, const std::string& path) {
  // `query` is only a view, so it must point to text that still exists when the benchmarks run.
  struct Case {
    std::string name;
    std::string_view query;
    bool find;
  };
  const Case cases[] = {
      {"list_snippets", "", false},
      {"find_snippets/1word", ONE_WORD_QUERY, true},
      {"find_snippets/3words", THREE_WORD_QUERY, true},
  };
  for (const Case& c : cases) {
    // The closure copies `path` and `c` because it runs after this function has returned and
    // `cases` is gone. With label 1000 the second case is named
    // BM_Library_find_snippets/1word/1000.
    benchmark::RegisterBenchmark(("BM_Library_" + c.name + "/" + label).c_str(),
                                 [path, c](benchmark::State& s) { through_library(s, path, c.query, c.find); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DirectSql_" + c.name + "/" + label).c_str(),
                                 [path, c](benchmark::State& s) { direct_sql(s, path, c.query, c.find); })
        ->Unit(benchmark::kMillisecond);
  }
  // Has no direct SQL partner, since what it times is the tool's handling of the argument.
  benchmark::RegisterBenchmark(("BM_SearchTool_long_category/" + label).c_str(),
                               [path](benchmark::State& s) { search_long_category(s, path); })
      ->Unit(benchmark::kMillisecond);
}

}  // namespace lumaket::bench
