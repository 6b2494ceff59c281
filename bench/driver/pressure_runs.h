#ifndef LUMAKET_BENCH_DRIVER_PRESSURE_RUNS_H_
#define LUMAKET_BENCH_DRIVER_PRESSURE_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The server under pressure, measured beside a baseline (the previous
// release) in the same run: the first search of a library, requests while
// another connection commits every 20-50 ms, resident memory over a long
// run under such a writer, address-space limits, and a huge query. Requests
// of the two servers alternate, so that the machine's load falls on both
// alike; CPU time is the servers' own process clock.
namespace lumaket::bench {

struct PressureSetup {
  std::string server;    // the build under test
  std::string baseline;  // the previous release
  std::vector<std::string> environment;
  std::string log_dir;   // the children's standard error files
  std::string log_file;  // the servers' log (in their data folder)
};

// Rounds of a fresh start of each server (alternating), each followed by
// one search: the CPU the first search took (it reads the snapshot).
std::string run_first_search(const PressureSetup& setup, const std::string& library,
                             std::size_t rounds);

// Both servers on one library while a thread commits through its own
// connection every 20-50 ms; each tool's request in turn to one server and
// then the other, for `seconds`: p50 and p90 of each tool's CPU per server,
// and each server's peak resident memory.
std::string run_under_writer(const PressureSetup& setup, const std::string& library,
                             double seconds, bool searches_only);

// Both servers on one library while the driver itself commits through its
// own connection after every `every` requests to each server, for each
// `every` given: after one search to start with (the first after a start
// reads a snapshot whatever follows), `rounds` searches of one word per
// server and interval, requests alternating; the mean and median CPU per
// request of each server and their ratio. The worst interval for a policy that reads a snapshot
// again after a change is the one that makes each reading serve the fewest
// requests.
std::string run_paced_writer(const PressureSetup& setup, const std::string& library,
                             const std::vector<std::size_t>& every, std::size_t rounds);

// One server under such a writer for `minutes`, answering list_categories
// and searches without pause: its resident memory every `interval_s`
// seconds, into <out>/rss-<name>.csv, and how much it grew over the run's
// last third.
std::string run_resident_over_time(const PressureSetup& setup, const std::string& library,
                                   double minutes, double interval_s, const std::string& out_dir);

// Both servers under prlimit --as at each limit (MiB): what each request
// got (the reply of the unlimited run, an error, nothing) and how each
// process ended. get_snippet asks for `get_binding`.
std::string run_limits(const PressureSetup& setup, const std::string& library,
                       const std::vector<std::size_t>& limits_mib, const std::string& get_binding);

// A search of `mib` MiB of one-letter words on each server given: the
// reply, the refusal the log records, CPU and peak resident memory.
std::string run_huge_query(const PressureSetup& setup, const std::string& library,
                           std::size_t server_mib, std::size_t baseline_mib);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_PRESSURE_RUNS_H_
