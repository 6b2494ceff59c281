// lumaket-bench: the end-to-end benchmark. Starts the built server on each
// generated library, times it as a client does, times the pipe and SQL floors
// the same way, and prints the tables (also written to <out>/e2e.txt, with
// every figure in <out>/e2e.csv).
//
//   lumaket-bench --server <lumaket-mcp> --echo <echo floor> --out <dir>
//                 --lib <count>=<path> [--lib ...] [--budget <seconds>]
//                 [--starts <n>] [--max-iterations <n>]
//                 [--echo-static <the echo floor linked statically>]
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/child_process.h"
#include "driver/e2e_runs.h"
#include "driver/report.h"

namespace {

using namespace lumaket::bench;

struct Options {
  RunSetup setup;
  std::string out_dir;
  std::vector<std::pair<std::uint64_t, std::string>> libraries;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "lumaket-bench: %s\nusage: lumaket-bench --server <exe> --echo <exe> --out <dir> "
               "--lib <count>=<path> [--lib ...] [--budget <seconds>] [--starts <n>] "
               "[--max-iterations <n>] [--echo-static <exe>]\n",
               problem.c_str());
  std::exit(1);
}

std::uint64_t number(const std::string& text, const char* what) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') usage(std::string(what) + " must be a whole number: " + text);
  return v;
}

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--server") o.setup.server = value;
    else if (arg == "--echo") o.setup.echo_floor = value;
    else if (arg == "--echo-static") o.setup.echo_floor_static = value;
    else if (arg == "--out") o.out_dir = value;
    else if (arg == "--budget") o.setup.limits.budget = std::chrono::duration<double>(std::strtod(value.c_str(), nullptr));
    else if (arg == "--starts") o.setup.starts = number(value, "--starts");
    else if (arg == "--max-iterations") o.setup.limits.max_iterations = number(value, "--max-iterations");
    else if (arg == "--lib") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) usage("--lib takes <count>=<path>");
      o.libraries.emplace_back(number(value.substr(0, eq), "the library size"), value.substr(eq + 1));
    } else usage("unknown argument " + arg);
  }
  if (o.setup.server.empty() || o.setup.echo_floor.empty() || o.out_dir.empty() || o.libraries.empty()) {
    usage("--server, --echo, --out and at least one --lib are required");
  }
  std::sort(o.libraries.begin(), o.libraries.end());
  return o;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a server that dies must not take the driver along
  // The SQL floor runs in this process. By default the allocator hands large
  // freed blocks back to the system and asks for them again on the next call,
  // costing hundreds of page faults per statement; a floor should not carry
  // that avoidable cost. The "faults" columns show what the server pays.
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  Options o = read_options(argc, argv);
  const std::string home = o.out_dir + "/home";
  o.setup.log_dir = o.out_dir + "/logs";
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  std::filesystem::create_directories(o.setup.log_dir, ec);
  o.setup.environment = environment_with_home(std::filesystem::absolute(home).string());

  std::fprintf(stderr, "pipe floor...\n");
  const PipeFloor pipe = measure_pipe_floor(o.setup);
  std::vector<SizeFigures> sizes;
  const std::vector<Tuning> two = {Tuning::Default, Tuning::Server};
  for (const auto& [count, path] : o.libraries) {
    std::fprintf(stderr, "%llu snippets...\n", static_cast<unsigned long long>(count));
    const bool largest = count == o.libraries.back().first;
    sizes.push_back(measure_size(o.setup, count, path, largest ? all_tunings() : std::span<const Tuning>(two)));
  }
  const std::string report = format_report(pipe, sizes);
  std::fputs(report.c_str(), stdout);
  write_file(o.out_dir + "/e2e.txt", report);
  write_file(o.out_dir + "/e2e.csv", format_csv(pipe, sizes));
  return 0;
}
