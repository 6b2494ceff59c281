// lumaket-bench-chaos: the chaos soak (chaos_soak.h).
//
//   lumaket-bench-chaos --server <exe> --out <dir> --lib <library>
//                       [--categories-lib <library>] [--minutes N] [--seed S]
//
// Runs for N minutes (default 1), prints the count of each fault injected
// and each check made, and exits 1 when anything contradicted the ledger or
// the statements; each contradiction is printed as it is found, with the
// trail that led to it (all of it in <dir>/trail.txt). The same seed
// replays the same choices; the timing of two processes is the machine's.
//
//   lumaket-bench-chaos --other-program <library> --seed S
//
// is the other program the soak starts (chaos_other_program.h).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "driver/chaos_other_program.h"
#include "driver/chaos_soak.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "lumaket-bench-chaos: %s\nusage: lumaket-bench-chaos --server <exe> --out <dir> --lib "
               "<library> [--categories-lib <library>] [--minutes N] [--seed S]\n",
               problem.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a server that dies must not take the driver along
  lumaket::bench::ChaosConfig config;
  config.seed = std::random_device()();
  std::string other_program;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg == "--server") config.server_exe = value();
    else if (arg == "--out") config.out_dir = value();
    else if (arg == "--lib") config.library = value();
    else if (arg == "--categories-lib") config.categories_library = value();
    else if (arg == "--minutes") config.minutes = std::stod(value());
    else if (arg == "--seed") config.seed = std::stoull(value());
    else if (arg == "--other-program") other_program = value();
    else usage("unknown argument " + arg);
  }
  if (!other_program.empty()) return lumaket::bench::other_program_main(other_program, config.seed);
  if (config.server_exe.empty() || config.out_dir.empty() || config.library.empty()) {
    usage("--server, --out and --lib are required");
  }
  std::error_code ec;
  std::filesystem::create_directories(config.out_dir, ec);
  config.self_exe = std::filesystem::read_symlink("/proc/self/exe").string();
  config.server_exe = std::filesystem::absolute(config.server_exe).string();
  std::fprintf(stderr, "chaos soak: seed %llu, %.1f min; trail in %s/trail.txt\n",
               static_cast<unsigned long long>(config.seed), config.minutes, config.out_dir.c_str());
  lumaket::bench::Soak soak(config);
  return soak.run() == 0 ? 0 : 1;
}
