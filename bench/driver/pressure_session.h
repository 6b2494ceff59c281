#ifndef LUMAKET_BENCH_DRIVER_PRESSURE_SESSION_H_
#define LUMAKET_BENCH_DRIVER_PRESSURE_SESSION_H_

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "driver/child_process.h"
#include "driver/pressure_runs.h"
#include "library_shape.h"

// The pieces the pressure runs share: starting a server (under an
// address-space limit when asked) through its handshake, timing one request
// on the server's CPU clock, the tools' requests, and another connection
// that keeps committing.
namespace lumaket::bench {

// A commit that changes no answer but is a change of the file all the same.
constexpr std::string_view UNSEEN_WRITE =
    "UPDATE snippets SET version = version + 1 WHERE rowid = (SELECT min(rowid) FROM snippets)";

// How `exe` is started on `library`: under prlimit --as when `limit_mib` is
// given, its standard error appended to <log_dir>/<label>.stderr.
ChildOptions server_options(const PressureSetup& setup, const std::string& exe,
                            const std::string& library, std::optional<std::size_t> limit_mib,
                            const std::string& label);

// The initialize request and the initialized notification; fails when the
// server ends or gives no reply within two minutes.
Result<void> handshake(ChildProcess& server);

// `exe` on `library` (server_options), started and past initialize.
Result<ChildProcess> start_server(const PressureSetup& setup, const std::string& exe,
                                  const std::string& library, std::optional<std::size_t> limit_mib,
                                  const std::string& label);

struct Answer {
  std::string reply;
  double cpu_us = 0;  // the server's CPU time for this request
};

// Sends `line` (with its line feed) and reads the reply.
Result<Answer> ask(ChildProcess& server, std::string_view line);

// A tools/call request line with id 1, line feed included.
std::string tool_call_line(std::string_view tool, std::string_view arguments_json);

struct ToolRequest {
  std::string name;
  std::string line;
};

// The requests of the benchmark libraries' probes and query words: search
// with no words, one word and three words, get_snippet (of `get_binding`),
// render_snippet, list_categories; only the three searches when
// `searches_only`.
std::vector<ToolRequest> tool_requests(bool searches_only,
                                       std::string_view get_binding = GET_PROBE_BINDING);

// Whether a reply is a tool's error (isError) or a JSON-RPC error.
bool is_error_reply(std::string_view reply);

// Nearest-rank percentile (0 < p <= 1) of `values`, 0 when empty.
double percentile(std::vector<double> values, double p);

// Another connection to the library that commits a change no answer shows
// (a snippet's version) every 20 to 50 ms, from its own thread, until it is
// destroyed.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(const std::string& library);
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  std::size_t commits() const { return commits_; }
  // Stops the writer (if it runs) and gives the first error it met, or "".
  std::string stop();

 private:
  void run(std::string library);

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> commits_{0};
  std::string problem_;
  std::thread thread_;
};

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_PRESSURE_SESSION_H_
