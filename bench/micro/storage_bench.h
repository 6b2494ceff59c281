#ifndef LUMAKET_BENCH_MICRO_STORAGE_BENCH_H_
#define LUMAKET_BENCH_MICRO_STORAGE_BENCH_H_

#include <string>

namespace lumaket::bench {

// Registers list_snippets and find_snippets (one and three words), each
// through SnippetLibrary and as the bare statement on a fresh SQLite
// connection, and search_snippets with a 16 KiB category argument, on the
// library at `path`; `label` names it in the output.
void register_storage_benchmarks(const std::string& label, const std::string& path);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_MICRO_STORAGE_BENCH_H_
