// lumaket-bench-snapshot: what the snapshot costs on one library, in this
// process alone, so that its peak resident memory is the snapshot's:
//   lumaket-bench-snapshot <library> [--rounds N] [--query WORDS]
// Prints one line of CPU milliseconds (this thread's clock), medians of N
// rounds: a search through the statements; the first search, which reads
// the snapshot; a search after the snapshot was dropped, which reads it
// again over the memory of the last one; an idle search from the snapshot;
// then the peak resident memory and the library's size.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/library.h"

namespace {

using lumaket::storage::ReadPath;
using lumaket::storage::SnippetLibrary;

double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

template <typename F>
double timed(F&& f) {
  const double start = thread_ms();
  f();
  return thread_ms() - start;
}

void search(SnippetLibrary& library, const std::string& query) {
  auto found = library.find_snippets(query);
  if (!found) {
    std::fprintf(stderr, "search failed: %s\n", found.error().chain().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A library is opened as SQLite opens it, creating a missing file, so an
  // option in its place ("--help") is refused rather than made a library.
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: lumaket-bench-snapshot <library> [--rounds N] [--query WORDS]\n");
    return 1;
  }
  const std::string path = argv[1];
  int rounds = 5;
  std::string query = "schedule";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--query") query = argv[i + 1];
  }
  auto opened = lumaket::storage::open_snippet_database(path);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().chain().c_str());
    return 1;
  }
  SnippetLibrary& library = **opened;
  library.set_read_path(ReadPath::Statements);
  std::vector<double> statements, reloads, idle;
  for (int i = 0; i < rounds; ++i) statements.push_back(timed([&] { search(library, query); }));
  library.set_read_path(ReadPath::SnapshotAlways);
  const double first = timed([&] { search(library, query); });
  for (int i = 0; i < rounds; ++i) {
    idle.push_back(timed([&] { search(library, query); }));
    library.release_snapshot();
    search(library, query);  // the statements, once released
    reloads.push_back(timed([&] { search(library, query); }));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double file_mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  std::printf("%s statements %.1f first %.1f reload %.1f idle %.3f ms; peak %.1f MiB, file %.1f MiB"
              "; %s\n",
              std::filesystem::path(path).filename().c_str(), median(statements), first,
              median(reloads), median(idle), static_cast<double>(usage.ru_maxrss) / 1024,
              file_mib, library.snapshot_counters().summary().c_str());
  return 0;
}
