// lumaket-bench-pressure: the server under pressure beside the previous
// release (pressure_runs.h). One run per call:
//
//   lumaket-bench-pressure --server <exe> --baseline <exe> --out <dir> <run> --lib <path> [...]
//
//   first-search [--rounds N]      the first search after a start (reads the snapshot)
//   writer [--seconds S] [--searches-only]
//                                  every tool while another connection commits every 20-50 ms
//   paced-writer [--every 1,2,3,...] [--rounds N]
//                                  searches while the driver commits after every N requests
//   rss [--minutes M] [--interval S]
//                                  this build's resident memory over time under that writer
//   limits [--limits 64,96,...] [--get-binding B]
//                                  both servers under prlimit --as at each limit (MiB)
//   huge-query [--mib N] [--baseline-mib N]
//                                  a search of N MiB of one-letter words
//   saves [--sizes 10,25,50] [--limits 48,64,...] [--tries N]
//                                  large saves under prlimit --as: does every reply
//                                  agree with the file? (no --lib: it makes its own)
//
// The report is printed and appended to <out>/pressure.txt.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "driver/child_process.h"
#include "driver/pressure_runs.h"
#include "driver/pressure_session.h"
#include "driver/save_sweep.h"

namespace {

using namespace lumaket::bench;

constexpr const char* LIMITS = "64,80,96,128,160,192,224,256,320,384,512,768,1024";

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "lumaket-bench-pressure: %s\nusage: lumaket-bench-pressure --server <exe> --baseline <exe> "
               "--out <dir> first-search|writer|rss|limits|huge-query --lib <path> [options]\n",
               problem.c_str());
  std::exit(1);
}

std::vector<std::size_t> numbers(const std::string& list) {
  std::vector<std::size_t> out;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t comma = list.find(',', start);
    out.push_back(std::stoul(list.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a server that dies must not take the driver along
  PressureSetup setup;
  std::string out_dir, run, library;
  std::optional<std::string> limits;  // none: the run's own
  std::string every = "1,2,3,4,6,8,12";
  double seconds = 60, minutes = 30, interval = 10;
  std::size_t rounds = 5, mib = 75, baseline_mib = 4;
  std::string sizes = "10,25,50";
  int tries = 3;
  bool searches_only = false;
  std::string get_binding(GET_PROBE_BINDING);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg == "--server") setup.server = value();
    else if (arg == "--baseline") setup.baseline = value();
    else if (arg == "--out") out_dir = value();
    else if (arg == "--lib") library = value();
    else if (arg == "--rounds") rounds = std::stoul(value());
    else if (arg == "--seconds") seconds = std::stod(value());
    else if (arg == "--searches-only") searches_only = true;
    else if (arg == "--minutes") minutes = std::stod(value());
    else if (arg == "--interval") interval = std::stod(value());
    else if (arg == "--limits") limits = value();
    else if (arg == "--every") every = value();
    else if (arg == "--get-binding") get_binding = value();
    else if (arg == "--mib") mib = std::stoul(value());
    else if (arg == "--baseline-mib") baseline_mib = std::stoul(value());
    else if (arg == "--sizes") sizes = value();
    else if (arg == "--tries") tries = std::stoi(value());
    else if (arg.starts_with("-")) usage("unknown option " + arg);
    else run = arg;
  }
  if (run == "saves" && library.empty()) library = "(libraries of its own)";
  if (setup.server.empty() || setup.baseline.empty() || out_dir.empty() || library.empty() || run.empty()) {
    usage("--server, --baseline, --out, --lib and a run are required");
  }
  const std::string home = std::filesystem::absolute(out_dir + "/home").string();
  setup.log_dir = out_dir + "/logs";
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  std::filesystem::create_directories(setup.log_dir, ec);
  setup.environment = environment_with_home(home);
  setup.log_file = home + "/.local/share/Tavrimonics/Lumaket/data/lumaket-mcp.log";

  std::string report;
  if (run == "first-search") report = run_first_search(setup, library, rounds);
  else if (run == "writer") report = run_under_writer(setup, library, seconds, searches_only);
  else if (run == "paced-writer") report = run_paced_writer(setup, library, numbers(every), rounds);
  else if (run == "rss") report = run_resident_over_time(setup, library, minutes, interval, out_dir);
  else if (run == "limits") report = run_limits(setup, library, numbers(limits.value_or(LIMITS)), get_binding);
  else if (run == "huge-query") report = run_huge_query(setup, library, mib, baseline_mib);
  else if (run == "saves") {
    report = run_save_sweep(setup, out_dir + "/saves", numbers(sizes),
                            limits ? numbers(*limits) : save_limits(), tries);
  }
  else usage("unknown run " + run);
  const std::string titled = "== " + run + ": " + library + "\n" + report + "\n";
  std::fputs(titled.c_str(), stdout);
  std::ofstream(out_dir + "/pressure.txt", std::ios::app) << titled;
  return 0;
}
