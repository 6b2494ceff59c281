#ifndef LUMAKET_BENCH_DRIVER_E2E_RUNS_H_
#define LUMAKET_BENCH_DRIVER_E2E_RUNS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/sql_floor.h"
#include "support/stats.h"

// The end-to-end measurements: the server as a client sees it, the pipe
// floor (a program that only answers lines) and the SQL floor (the tools'
// statements run directly), all taken the same way.
namespace lumaket::bench {

struct RunSetup {
  std::string server;                    // the server executable (lumaket-mcp, or the
                                         // counting server built from the same code)
  std::string echo_floor;                // the pipe floor executable
  std::string echo_floor_static;         // the same, linked statically (optional)
  std::string log_dir;                   // children's standard error files
  std::vector<std::string> environment;  // for every child
  LoopLimits limits;
  std::size_t starts = 20;  // cold starts per measurement
};

// A figure, or why it could not be taken.
struct Measured {
  std::optional<Summary> summary;
  std::string problem;
};

struct RequestFigures {
  std::string name;
  Measured server;
  std::string note;  // what the reply said, e.g. "total 1234"
  bool has_sql_floor = false;
  std::map<Tuning, Measured> sql;  // per connection setting measured
};

struct PipeFloor {
  Measured cold_start;  // median in p50; n starts
  std::optional<Measured> static_cold_start;  // the statically linked floor's
  Measured round_trip;
};

struct SizeFigures {
  std::uint64_t size = 0;
  std::string library;
  double library_mib = 0;
  Measured cold_start;  // median in p50
  std::vector<RequestFigures> requests;
  std::vector<Tuning> tunings;  // the connection settings the SQL floor ran with
  std::optional<long> peak_rss_kib;
  // How the session's searches were answered, when the server says so at
  // its end (lumaket-bench-counting-server): "loads 1, answers 40 (...)".
  std::string snapshot_counters;
  std::string session_problem;
};

PipeFloor measure_pipe_floor(const RunSetup& setup);

// The server's cold start, every request over one connection, its peak
// memory, and the SQL floor of each tool request under `tunings`.
SizeFigures measure_size(const RunSetup& setup, std::uint64_t size, const std::string& library,
                         std::span<const Tuning> tunings);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_E2E_RUNS_H_
