#ifndef LUMAKET_BENCH_DRIVER_CHAOS_TALLY_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_TALLY_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

// The chaos soak's bookkeeping: how often each fault was injected and each
// check made, the contradictions found, and the trail of what the run did,
// so that a contradiction is read (and replayed) from what came before it.
namespace lumaket::bench {

class Tally {
 public:
  // The whole trail is written to `trail_path` as it happens; the last
  // lines of it are kept for the contradictions' reports.
  Tally(const std::string& trail_path, std::uint64_t seed);

  void fault(std::string_view kind, std::size_t n = 1);
  void check(std::string_view kind, std::size_t n = 1);
  // One line of the trail, stamped with the time since the start.
  void event(std::string_view line);

  // Prints `what` and `detail` to standard error at once, with the seed, the
  // time and the recent trail, and counts it. Returns its number (from 1).
  std::size_t contradiction(std::string_view what, std::string_view detail);
  std::size_t contradictions() const { return contradictions_; }

  double seconds() const;
  // The counts of faults and checks, one per line, and the contradictions.
  std::string summary() const;

 private:
  std::map<std::string, std::size_t, std::less<>> faults_, checks_;
  std::deque<std::string> recent_;
  std::ofstream trail_;
  std::uint64_t seed_;
  std::size_t contradictions_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// `text` whole when it is at most `most` bytes, else its start and end with
// the number of bytes left out between them.
std::string abbreviated(std::string_view text, std::size_t most = 600);

// Where two texts first differ, with a little of each from there:
// "" when they are equal.
std::string first_difference(std::string_view got, std::string_view want);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_TALLY_H_
