// Searches while the driver commits between them at a fixed pace: the cost
// of reading a snapshot again after changes, measured where it hurts most.
#include <cstdio>
#include <numeric>

#include "driver/pressure_runs.h"
#include "driver/pressure_session.h"
#include "support/sql_floor.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

// Anything beyond 255 characters is cut off, so rows must stay short. The values go to a C
// variadic function, so strings are passed with c_str().
std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

// Starts a fresh pair of servers for each interval, so one interval's state does not carry over
// into the next. The return value is the report; a failure returns its message instead, dropping
// rows already built.
std::string run_paced_writer(const PressureSetup& setup, const std::string& library,
                             const std::vector<std::size_t>& every, std::size_t rounds) {
  const std::string exes[] = {setup.server, setup.baseline};
  const ToolRequest search = tool_requests(true)[1];
  auto db = open_floor_connection(library.c_str(), Tuning::Default);
  if (!db) return "cannot open the library: " + db.error().chain() + "\n";
  std::string out = format("%s, %zu per server and interval after one to start with; server "
                           "CPU per request:\n",
                           search.name.c_str(), rounds);
  out += format("  %-14s %25s %25s %9s\n", "commit after", "this build: mean / p50",
                "previous: mean / p50", "mean");
  for (const std::size_t n : every) {
    std::vector<ChildProcess> servers;
    // Position 0 is the build under test and 1 the baseline. The servers, exes and cpu arrays
    // share this index.
    for (const std::string& exe : exes) {
      auto server = start_server(setup, exe, library, std::nullopt, "paced");
      if (!server) return "cannot start " + exe + ": " + server.error().chain() + "\n";
      servers.push_back(std::move(*server));
    }
    // The first request after a start reads the snapshot whatever the
    // writer does (first-search measures it): not part of this figure.
    for (ChildProcess& server : servers) {
      if (auto warm = ask(server, search.line); !warm) return "no answer: " + warm.error().chain() + "\n";
    }
    std::vector<double> cpu[2];
    for (std::size_t round = 0; round < rounds; ++round) {
      // Commits before round 0 and then after each n rounds: with n = 3 and 5 rounds, before
      // rounds 0 and 3. n is a divisor, so it must not be 0. The single commit precedes both
      // servers' requests, so they face the same change.
      if (round % n == 0) {
        if (auto written = execute_script(db->get(), std::string(UNSEEN_WRITE)); !written) {
          return "the write failed: " + written.error().chain() + "\n";
        }
      }
      for (std::size_t k = 0; k < 2; ++k) {
        // Swaps who goes first: even rounds ask 0 then 1, odd rounds 1 then 0, so neither server
        // gains from running second throughout.
        const std::size_t s = (k + round) % 2;
        auto answer = ask(servers[s], search.line);
        if (!answer) return exes[s] + " stopped: " + answer.error().chain() + "\n";
        cpu[s].push_back(answer->cpu_us);
      }
    }
    for (ChildProcess& server : servers) (void)server.finish();
    // The samples are in microseconds and divided by 1000 for display. The last column is this
    // build's mean over the previous one's: 2 ms against 4 ms prints 0.50x, so below 1 means this
    // build is cheaper.
    out += format("  %2zu requests   %10.2f / %-10.2f ms %9.2f / %-9.2f ms %8.2fx\n", n,
                  mean(cpu[0]) / 1000, percentile(cpu[0], 0.5) / 1000, mean(cpu[1]) / 1000,
                  percentile(cpu[1], 0.5) / 1000, mean(cpu[0]) / mean(cpu[1]));
  }
  return out;
}

}  // namespace lumaket::bench
