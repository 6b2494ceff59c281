// Start-ups killed at random moments, as a host that gives up on a server
// kills it: nothing a start-up makes in the library's folder may outlive it,
// except the library's own journal (-wal, -shm), which SQLite keeps there.
// LUMAKET_STRESS_ROUNDS=1500 runs 1,500 starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/storage/library.h"
#include "e2e/process.h"
#include "e2e/stress.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds KILL_WINDOW{12};

const std::string KILLED_PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

bool is_journal(const std::string& name) {
  return name == "lumaket.db-wal" || name == "lumaket.db-shm";
}

// How long a whole start takes, to the first reply (the shortest of three):
// kills then fall before, during and after every step of the start-up, also
// on a system (Wine) where starting a process takes longer than the window.
std::chrono::microseconds whole_start(const ProcessSpec& spec) {
  auto shortest = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto started = Clock::now();
    ServerProcess server(spec);
    server.send_line(KILLED_PING);
    EXPECT_TRUE(server.read_line());
    shortest = std::min(shortest, std::chrono::duration_cast<std::chrono::microseconds>(
                                      Clock::now() - started));
    server.close_input();
    server.wait();
  }
  return shortest;
}

struct KilledFigures {
  int starts = 0;
  int after_open = 0;  // starts killed once the library was open
  std::set<std::string> leftovers;  // left by any start, each name once
};

// One start of the server, killed `delay` after spawn; then what it left
// beside `library`.
void kill_one_start(const ProcessSpec& spec, std::chrono::microseconds delay,
                    const fs::path& library, KilledFigures& figures) {
  {
    ServerProcess server(spec);
    std::this_thread::sleep_for(delay);
  }  // which kills the server (SIGKILL, TerminateProcess on Windows) and reaps it
  ++figures.starts;
  bool journal = false;
  for (const auto& entry : fs::directory_iterator(library.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (is_journal(name)) {
      journal = true;
    } else if (name != "lumaket.db") {
      figures.leftovers.insert(name);
    }
  }
  if (!journal) return;
  ++figures.after_open;
  // As the next program to use the library would: its last connection
  // removes the journal, so that the next start finds none, as when Lumaket
  // is closed.
  EXPECT_TRUE(storage::open_snippet_database(library.string()));
}

TEST(KilledStartups, LeaveNothingInTheLibrarysFolder) {
  TestHome home;
  const fs::path library = home.root() / "library" / "lumaket.db";
  create_library(library);
  const ProcessSpec spec = home.spec({"--db", library.string()});
  const auto whole = whole_start(spec);
  const auto window = std::max<std::chrono::microseconds>(KILL_WINDOW, whole);
  // As many starts as about three seconds of whole starts hold, 25 to 150
  // (Wine takes a few hundred milliseconds to start a process).
  const int starts = stress_rounds(static_cast<int>(std::clamp<std::int64_t>(
      std::chrono::seconds(3) / std::max(whole, std::chrono::microseconds(1)), 25, 150)));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  KilledFigures figures;
  while (figures.starts < starts) {
    kill_one_start(spec, std::chrono::microseconds(random() % (window.count() + 1)), library,
                   figures);
  }
  EXPECT_EQ(figures.leftovers, std::set<std::string>{});
  report_figures("killed start-ups: " + std::to_string(starts) + " starts killed 0-" +
                 std::to_string(window.count() / 1000) + " ms after spawn, " +
                 std::to_string(figures.after_open) + " once the library was open, " +
                 std::to_string(figures.leftovers.size()) + " files left in its folder");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
