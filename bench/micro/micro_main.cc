// lumaket-microbench: Google Benchmark micro-benchmarks of the server's hot
// pieces. Besides the usual --benchmark_* flags it takes `--lib
// <count>=<path>` (repeatable) to run the storage benchmarks on generated
// libraries.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "micro/storage_bench.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--lib" || i + 1 >= argc) {
      std::fprintf(stderr, "lumaket-microbench: unknown argument %s\n", argv[i]);
      return 1;
    }
    const std::string value = argv[++i];
    const auto eq = value.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "lumaket-microbench: --lib takes <count>=<path>\n");
      return 1;
    }
    lumaket::bench::register_storage_benchmarks(value.substr(0, eq), value.substr(eq + 1));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
