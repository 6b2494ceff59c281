/*
 * Talks to a server child in JSON-RPC messages of one line each and measures what a request costs.
 * start_server builds the command line, spawns the child and completes the handshake, so ask can
 * follow at once; ask waits for its reply before it returns, which keeps one request in flight.
 * BackgroundWriter works apart from this, on its own thread and SQLite connection, and meets the
 * servers only in the library file.
 */
#include "driver/pressure_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include "library_shape.h"
#include "support/sql_floor.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

constexpr std::string_view INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"lumaket-bench-pressure","version":"1.0.0"}}})"
    "\n";
constexpr std::string_view INITIALIZED =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

// The JSON dump adds the surrounding quotes and escapes the text, so the result can be pasted into
// a request as a value.
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

ChildOptions server_options(const PressureSetup& setup, const std::string& exe,
                            const std::string& library, std::optional<std::size_t> limit_mib,
                            const std::string& label) {
  ChildOptions options{exe, {"--db", library}, setup.environment,
                       setup.log_dir + "/" + label + ".stderr"};
  if (limit_mib) {
    // prlimit takes bytes, so 512 MiB becomes 536870912. Inserting at the front keeps "--db
    // library" behind exe, where they remain the server's own arguments.
    options.args.insert(options.args.begin(),
                        {"--as=" + std::to_string(*limit_mib << 20), "--", exe});
    options.program = "/usr/bin/prlimit";
  }
  return options;
}

Result<void> handshake(ChildProcess& server) {
  constexpr std::chrono::minutes TIMEOUT{2};
  if (auto sent = server.send(INITIALIZE, TIMEOUT); !sent) return sent;
  auto reply = server.receive_line(TIMEOUT);
  if (!reply) return std::unexpected(reply.error());
  // With a timeout, receive_line can succeed and still hold no line, so both levels are checked
  // before the notification goes out.
  if (!*reply) return fail("no reply to initialize within two minutes");
  return server.send(INITIALIZED, TIMEOUT);
}

Result<ChildProcess> start_server(const PressureSetup& setup, const std::string& exe,
                                  const std::string& library, std::optional<std::size_t> limit_mib,
                                  const std::string& label) {
  auto child = ChildProcess::spawn(server_options(setup, exe, library, limit_mib, label));
  if (!child) return std::unexpected(child.error());
  if (auto done = handshake(*child); !done) return std::unexpected(done.error());
  return child;
}

Result<Answer> ask(ChildProcess& server, std::string_view line) {
  const std::optional<double> cpu0 = server.cpu_us();
  if (auto sent = server.send(line); !sent) return std::unexpected(sent.error());
  auto reply = server.receive_line();
  if (!reply) return std::unexpected(reply.error());
  const std::optional<double> cpu1 = server.cpu_us();
  // A missing clock reading on either side gives 0, so a CPU time of 0 can also mean "not known".
  return Answer{std::move(*reply), cpu0 && cpu1 ? *cpu1 - *cpu0 : 0};
}

// Both parts are pasted in as they are: the arguments must already be valid JSON without a raw
// line feed, which would split the message.
std::string tool_call_line(std::string_view tool, std::string_view arguments_json) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(arguments_json) + "}}\n";
}

std::vector<ToolRequest> tool_requests(bool searches_only, std::string_view get_binding) {
  std::vector<ToolRequest> requests = {
      {"search \"\"", tool_call_line("search_snippets", R"({"query":""})")},
      {"search 1 word", tool_call_line("search_snippets", R"({"query":)" + quoted(ONE_WORD_QUERY) + "}")},
      {"search 3 words",
       tool_call_line("search_snippets", R"({"query":)" + quoted(THREE_WORD_QUERY) + "}")},
  };
  if (searches_only) return requests;
  requests.push_back(
      {"get_snippet", tool_call_line("get_snippet", R"({"binding":)" + quoted(get_binding) + "}")});
  requests.push_back({"render_snippet",
                      tool_call_line("render_snippet", R"({"binding":)" + quoted(RENDER_PROBE_BINDING) +
                                                           R"(,"values":)" +
                                                           std::string(RENDER_PROBE_VALUES) + "}")});
  requests.push_back({"list_categories", tool_call_line("list_categories", "{}")});
  return requests;
}

// A plain text match, not a parse: it relies on compact JSON and on "error" being the reply's
// first key.
bool is_error_reply(std::string_view reply) {
  return reply.find(R"("isError":true)") != std::string_view::npos ||
         reply.starts_with(R"({"error":)");
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With five values, p = 0.9 gives ceil(4.5) = 5, the largest; with four, p = 0.5 gives rank 2,
  // the lower middle one. The clamp keeps the rank within the vector.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// thread_ is declared last in the class, so the flag, counter and problem text exist before run
// can touch them.
BackgroundWriter::BackgroundWriter(const std::string& library)
    : thread_([this, library] { run(library); }) {}

BackgroundWriter::~BackgroundWriter() { stop(); }

std::string BackgroundWriter::stop() {
  stop_ = true;
  // The join comes before problem_ is read, because that string has no lock of its own. A second
  // call finds nothing to join and returns the same text.
  if (thread_.joinable()) thread_.join();
  return problem_;
}

void BackgroundWriter::run(std::string library) {
  auto db = open_floor_connection(library.c_str(), Tuning::Default);
  if (!db) {
    problem_ = db.error().chain();
    return;
  }
  std::mt19937 random(20250101);
  std::uniform_int_distribution<int> pause_ms(20, 50);
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    // A failed write is not counted and does not end the loop; only the first error is kept for
    // stop.
    if (auto written = execute_script(db->get(), std::string(UNSEEN_WRITE)); !written) {
      if (problem_.empty()) problem_ = written.error().chain();
      continue;
    }
    ++commits_;
  }
}

}  // namespace lumaket::bench
