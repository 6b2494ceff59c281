/*
 * Measures how long a JSON-RPC server takes to answer, by running it as a child process and
 * exchanging one line for one line over pipes. measure_size() takes the cold starts first, then
 * one session over a single child if those worked, then runs the matching SQL statements directly
 * in this process as a floor. measure_pipe_floor() applies the same timing to an echo program. The
 * table from request_kinds() ties the steps together: its positions index the requests of
 * SizeFigures, so the entries must be laid out before a session or floor fills them in. A failure
 * is stored as text beside the figure it prevented.
 */
#include "driver/e2e_runs.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "driver/child_process.h"
#include "support/sqlite_util.h"
#include "library_shape.h"

namespace lumaket::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The messages are newline-terminated because the exchange is line by line. This one doubles as
// the cold-start request, since its reply shows that the server is up, and as the first step of a
// session.
constexpr std::string_view INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"lumaket-bench","version":"1.0.0"}}})"
    "\n";
// A notification carries no id and gets no reply, so run_session() sends it without reading a line
// afterwards.
constexpr std::string_view INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                         "\n";

using FloorCall = Result<std::size_t> (*)(sqlite3*);

// One row of the benchmark: the line sent to the server, newline included, and the direct SQL
// equivalent. The name is a view, so it has to point at storage that outlives the row, as the
// string literals in request_kinds() do.
struct RequestKind {
  std::string_view name;
  std::string line;
  FloorCall floor;  // null: the pipe is the whole floor
  // Another process commits a write before each timed request, so the
  // server reads its library afresh for each one.
  bool after_write = false;
};

// A commit that changes no answer but is a change of the file all the same.
constexpr std::string_view OTHER_PROCESS_WRITE =
    "UPDATE snippets SET version = version + 1 WHERE rowid = (SELECT min(rowid) FROM snippets)";

// Splices the pieces together without escaping, so the tool must be a plain name and the arguments
// must already be valid JSON. For example (8, "list_categories", "{}") ends in
// "params":{"name":"list_categories","arguments":{}}} and a newline.
std::string tool_call(int id, std::string_view tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + arguments + "}}\n";
}

// Returns the text as a JSON string with its surrounding quotes and escapes, so callers splice it
// in without adding quotes of their own: the text a"b becomes "a\"b".
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The order is part of the contract: measure_size(), run_session() and run_sql_floors() call this
// separately and match rows to the requests of SizeFigures by index. The list must therefore come
// out the same on each call. The lambdas capture nothing, which is what lets them convert to the
// plain function pointer FloorCall.
std::vector<RequestKind> request_kinds() {
  return {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n", nullptr},
      {"tools/list", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n", nullptr},
      {"search \"\"", tool_call(3, "search_snippets", R"({"query":""})"),
       [](sqlite3* db) { return floor_search(db, ""); }},
      {"search 1 word", tool_call(4, "search_snippets", R"({"query":)" + quoted(ONE_WORD_QUERY) + "}"),
       [](sqlite3* db) { return floor_search(db, ONE_WORD_QUERY); }},
      {"search 3 words", tool_call(5, "search_snippets", R"({"query":)" + quoted(THREE_WORD_QUERY) + "}"),
       [](sqlite3* db) { return floor_search(db, THREE_WORD_QUERY); }},
      {"get_snippet", tool_call(6, "get_snippet", R"({"binding":)" + quoted(GET_PROBE_BINDING) + "}"),
       [](sqlite3* db) { return floor_get_snippet(db, GET_PROBE_BINDING); }},
      {"render_snippet",
       tool_call(7, "render_snippet", R"({"binding":)" + quoted(RENDER_PROBE_BINDING) + R"(,"values":)" +
                                          std::string(RENDER_PROBE_VALUES) + "}"),
       [](sqlite3* db) { return floor_render_snippet(db, RENDER_PROBE_BINDING); }},
      {"list_categories", tool_call(8, "list_categories", "{}"),
       [](sqlite3* db) { return floor_list_categories(db); }},
      // Last: after another program's commit the statements answer until a
      // new snapshot pays for itself, so a request timed after this one
      // would measure that, not an idle server.
      {"search after write", tool_call(9, "search_snippets", R"({"query":)" + quoted(ONE_WORD_QUERY) + "}"),
       [](sqlite3* db) { return floor_search(db, ONE_WORD_QUERY); }, true},
  };
}

// How the counting server's last line on standard error begins.
constexpr std::string_view COUNTERS_LINE = "snapshot counters: ";

// Reads the whole file and keeps the last line that is not empty, so trailing blank lines do not
// hide a message. A file that cannot be opened gives the same placeholder as an empty one.
std::string last_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "(nothing on standard error)" : last;
}

// The message of a tool result marked as an error: its first text content.
std::string tool_error_text(const nlohmann::json& result) {
  // Whenever the expected shape is missing, the whole result is dumped instead, so the caller
  // still has something to show.
  auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return result.dump();
  const nlohmann::json& first = content->front();
  if (!first.is_object()) return result.dump();
  auto text = first.find("text");
  return text != first.end() && text->is_string() ? text->get<std::string>() : result.dump();
}

// What a reply says, or why it is not a successful answer.
Result<std::string> check_reply(const std::string& line) {
  // With exceptions turned off, malformed text gives a discarded value rather than a throw, and
  // the next test turns that into a failure. The quoted reply is cut to 200 characters to keep the
  // report readable.
  const nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return fail("reply is not a JSON object: " + line.substr(0, 200));
  if (auto e = reply.find("error"); e != reply.end()) return fail("JSON-RPC error " + e->dump());
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return fail("reply without a result");
  // The reply to tools/list is recognised by its shape, not by the request that caused it: an
  // array of 12 entries gives the note "12 tools".
  if (auto tools = result->find("tools"); tools != result->end() && tools->is_array()) {
    return std::to_string(tools->size()) + " tools";
  }
  // Tested before the structured content, so a result marked as an error fails even if it also
  // carries data. The comparison is with the JSON value true; a string "true" would not match.
  if (auto is_error = result->find("isError"); is_error != result->end() && *is_error == true) {
    return fail("tool error: " + tool_error_text(*result));
  }
  auto structured = result->find("structuredContent");
  // An empty note still means success. A ping, whose result has no structured content, ends here.
  if (structured == result->end() || !structured->is_object()) return std::string();
  if (auto total = structured->find("total"); total != structured->end()) return "total " + total->dump();
  if (auto c = structured->find("categories"); c != structured->end() && c->is_array()) {
    return std::to_string(c->size()) + " categories";
  }
  return std::string();
}

// The environment comes from the setup for the server and the echo floors alike, so they run under
// the same conditions.
ChildOptions child_options(const RunSetup& setup, const std::string& program,
                           std::vector<std::string> args, const std::string& stderr_path) {
  return ChildOptions{program, std::move(args), setup.environment, stderr_path};
}

// Spawn to the first reply, `setup.starts` times. The CPU time of a start is
// the child's whole life: start-up, one reply and the exit.
Measured cold_starts(const RunSetup& setup, const ChildOptions& options) {
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < setup.starts; ++i) {
    // The clock starts before the spawn, so creating the process is part of the figure. It stops
    // right after the reply is read, which keeps checking the reply and waiting for the exit out
    // of the wall time.
    const auto t0 = Clock::now();
    auto child = ChildProcess::spawn(options);
    if (!child) return {std::nullopt, child.error().chain()};
    auto reply = child->send(INITIALIZE).has_value() ? child->receive_line()
                                                     : Result<std::string>(fail("write failed"));
    const auto t1 = Clock::now();
    // The last line the child wrote to standard error is reported in place of the pipe error, as
    // it is more likely to say why the child gave up.
    if (!reply) return {std::nullopt, "no reply: " + last_line_of(options.stderr_path)};
    if (auto ok = check_reply(*reply); !ok) return {std::nullopt, ok.error().chain()};
    // CPU time comes from the exit information, so the child has to be finished before the sample
    // can be stored. One failed start abandons the whole measurement rather than summarising fewer
    // samples.
    auto exit = child->finish();
    if (!exit) return {std::nullopt, exit.error().chain()};
    samples.push_back({std::chrono::duration<double, std::micro>(t1 - t0).count(), exit->cpu_us, std::nullopt});
  }
  return {summarize(samples), ""};
}

// Relies on strict alternation: one line out, then one line in. A reply left unread would be taken
// as the answer to the next request.
Result<std::string> round_trip(ChildProcess& child, std::string_view line) {
  if (auto sent = child.send(line); !sent) return std::unexpected(sent.error());
  return child.receive_line();
}

// One request on both clocks: the wall time this client waited, and the CPU
// time the child spent answering. The child's clock is read outside the wall
// interval so reading it costs the figure nothing.
Result<Sample> timed_round_trip(ChildProcess& child, std::string_view line) {
  // The readings are nested: page faults outermost, then CPU, then the wall clock. The CPU
  // interval thus leaves out the two fault readings as well.
  const std::optional<double> faults0 = child.minor_faults();
  const std::optional<double> cpu0 = child.cpu_us();
  const auto t0 = Clock::now();
  auto reply = round_trip(child, line);
  const auto t1 = Clock::now();
  if (!reply) return std::unexpected(reply.error());
  const std::optional<double> cpu1 = child.cpu_us();
  const std::optional<double> faults1 = child.minor_faults();
  // The wall time is stored in microseconds. The CPU and fault figures are filled in only when
  // both of their readings succeeded, so a missing counter leaves an empty field and not a false
  // zero.
  Sample sample{std::chrono::duration<double, std::micro>(t1 - t0).count(), std::nullopt, std::nullopt};
  if (cpu0 && cpu1) sample.cpu_us = *cpu1 - *cpu0;
  if (faults0 && faults1) sample.faults = *faults1 - *faults0;
  return sample;
}

// Failures go to two places. A broken exchange or a failed measurement sets session_problem, which
// ends the loop in run_session(). An error reply to the first request is noted on this request
// alone, and the session goes on to the next kind.
void measure_request(const RunSetup& setup, ChildProcess& child, const RequestKind& kind, sqlite3* writer,
                     RequestFigures& figures, std::string& session_problem) {
  const auto checked_at = Clock::now();
  auto first = round_trip(child, kind.line);
  if (!first) {
    session_problem = "server stopped answering at " + std::string(kind.name) + ": " + first.error().chain();
    return;
  }
  // Only this first reply is parsed. The timed loop discards the reply text, so parsing costs
  // nothing there, but a later error reply would not be noticed.
  auto note = check_reply(*first);
  if (!note) {
    figures.server.problem = note.error().chain();
    return;
  }
  figures.note = *note;
  auto summary = measure(
      setup.limits,
      [&]() -> Result<Sample> {
        // The commit happens before timed_round_trip() reads its first clock, so its cost stays
        // out of the sample. With a null writer the request is timed on its own.
        if (writer != nullptr) {
          auto written = execute_script(writer, std::string(OTHER_PROCESS_WRITE));
          if (!written) return std::unexpected(written.error());
        }
        return timed_round_trip(child, kind.line);
      },
      checked_at);
  if (!summary) {
    session_problem = "server stopped answering at " + std::string(kind.name) + ": " + summary.error().chain();
    return;
  }
  figures.server.summary = *summary;
}

// Precondition: figures.requests already holds one entry per row of request_kinds(), in the same
// order, because the loop below writes to it by index.
void run_session(const RunSetup& setup, const ChildOptions& options, SizeFigures& figures) {
  auto child = ChildProcess::spawn(options);
  if (!child) {
    figures.session_problem = child.error().chain();
    return;
  }
  auto init = round_trip(*child, INITIALIZE);
  if (!init || !child->send(INITIALIZED)) {
    figures.session_problem = "no reply to initialize: " + last_line_of(options.stderr_path);
    return;
  }
  const auto kinds = request_kinds();
  // A failure to open this connection is not fatal here. It costs just the rows marked
  // after_write, which record the error, while the others are still measured.
  auto writer = open_floor_connection(figures.library.c_str(), Tuning::Default);
  // Stops at the first session problem, as later requests would use the same child.
  for (std::size_t i = 0; i < kinds.size() && figures.session_problem.empty(); ++i) {
    sqlite3* write_first = kinds[i].after_write && writer ? writer->get() : nullptr;
    if (kinds[i].after_write && !writer) {
      figures.requests[i].server.problem = writer.error().chain();
      continue;
    }
    measure_request(setup, *child, kinds[i], write_first, figures.requests[i], figures.session_problem);
  }
  if (!figures.session_problem.empty()) return;
  // The peak memory is known only once the child has ended, and the counters line is written at
  // the end of its run, so both are read after this.
  auto exit = child->finish();
  if (!exit) {
    figures.session_problem = exit.error().chain();
    return;
  }
  figures.peak_rss_kib = exit->max_rss_kib;
  const std::string last = last_line_of(options.stderr_path);
  // The prefix is cut off, so "snapshot counters: loads 1, answers 40" is stored as "loads 1,
  // answers 40". A server that prints no such line leaves the field empty.
  if (last.starts_with(COUNTERS_LINE)) figures.snapshot_counters = last.substr(COUNTERS_LINE.size());
}

// One request kind under every connection setting, interleaved. The first
// round checks that the statements find the probes.
std::vector<Measured> measure_floor(const LoopLimits& limits, std::span<const storage::SqliteConnection> dbs,
                                    FloorCall call) {
  // Repeats the same text once per connection, so the result has dbs.size() entries on failure
  // too. run_sql_floors() indexes it by setting and depends on that length.
  auto problem = [&](const std::string& text) { return std::vector<Measured>(dbs.size(), {std::nullopt, text}); };
  const auto checked_at = Clock::now();
  for (const storage::SqliteConnection& db : dbs) {
    auto rows = call(db.get());
    if (!rows) return problem(rows.error().chain());
    // Zero rows counts as a failure: timing statements that find nothing would give a floor that
    // looks far too low.
    if (*rows == 0) return problem("the statements found nothing; is this a generated library?");
  }
  auto summaries = measure_interleaved(
      limits, dbs.size(), [&](std::size_t j) { return timed([&] { return call(dbs[j].get()); }); }, checked_at);
  if (!summaries) return problem(summaries.error().chain());
  std::vector<Measured> measured;
  for (const Summary& s : *summaries) measured.push_back({s, ""});
  return measured;
}

// Fresh connections, one per setting, as the server opens one per process.
// Opening creates a missing file, so a missing library is refused first, as
// the server refuses it.
Result<std::vector<storage::SqliteConnection>> open_connections(const std::string& library,
                                                                std::span<const Tuning> tunings) {
  // The error_code overload reports a path that cannot be examined as false instead of throwing,
  // so it ends in the same refusal as a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(library, ec)) return fail("no library at " + library);
  std::vector<storage::SqliteConnection> dbs;
  for (Tuning tuning : tunings) {
    auto db = open_floor_connection(library.c_str(), tuning);
    if (!db) return std::unexpected(db.error());
    dbs.push_back(std::move(*db));
  }
  return dbs;
}

// The connections are opened once and reused for the different request kinds. If opening fails,
// the kinds that have a floor all get that error under each setting, so the report still has an
// entry to show.
void run_sql_floors(const RunSetup& setup, const std::string& library, std::span<const Tuning> tunings,
                    SizeFigures& figures) {
  const auto kinds = request_kinds();
  auto dbs = open_connections(library, tunings);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Skips without disturbing i, which must stay in step with figures.requests.
    if (kinds[i].floor == nullptr) continue;
    const std::vector<Measured> measured =
        dbs ? measure_floor(setup.limits, *dbs, kinds[i].floor)
            : std::vector<Measured>(tunings.size(), {std::nullopt, dbs.error().chain()});
    for (std::size_t j = 0; j < tunings.size(); ++j) figures.requests[i].sql[tunings[j]] = measured[j];
  }
}

}  // namespace

// Takes the cold starts with children of their own, then the round trips over one further child
// that stays open. No initialize exchange comes first here; the ping line is sent straight away.
PipeFloor measure_pipe_floor(const RunSetup& setup) {
  const ChildOptions options = child_options(setup, setup.echo_floor, {}, setup.log_dir + "/echo-floor.stderr");
  PipeFloor floor;
  floor.cold_start = cold_starts(setup, options);
  // An empty path means the static variant was not supplied, and static_cold_start then stays
  // unset, which differs from a measurement that failed.
  if (!setup.echo_floor_static.empty()) {
    floor.static_cold_start = cold_starts(
        setup, child_options(setup, setup.echo_floor_static, {}, setup.log_dir + "/echo-floor-static.stderr"));
  }
  auto child = ChildProcess::spawn(options);
  if (!child) {
    floor.round_trip.problem = child.error().chain();
    return floor;
  }
  auto summary = measure(setup.limits, [&] {
    return timed_round_trip(*child, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  });
  if (summary) floor.round_trip.summary = *summary;
  else floor.round_trip.problem = summary.error().chain();
  (void)child->finish();
  return floor;
}

SizeFigures measure_size(const RunSetup& setup, std::uint64_t size, const std::string& library,
                         std::span<const Tuning> tunings) {
  SizeFigures figures;
  figures.size = size;
  figures.library = library;
  figures.tunings.assign(tunings.begin(), tunings.end());
  std::ifstream file(library, std::ios::binary | std::ios::ate);
  // The file is opened at its end, so the position is its size: 3145728 bytes give 3.0 MiB. A file
  // that cannot be opened counts as 0, and the later steps report the reason.
  figures.library_mib = file ? static_cast<double>(file.tellg()) / (1024.0 * 1024.0) : 0;
  // Creates the rows up front in table order, so the names are present in the report even when the
  // session fails and nothing is measured.
  for (const RequestKind& kind : request_kinds()) {
    RequestFigures& r = figures.requests.emplace_back();
    r.name = kind.name;
    r.has_sql_floor = kind.floor != nullptr;
  }
  const std::string stderr_path = setup.log_dir + "/server-" + std::to_string(size) + ".stderr";
  // Empties the file before the first child starts, so that last_line_of() cannot pick up a
  // message or counters line left by an earlier run at the same size.
  std::ofstream(stderr_path, std::ios::trunc);
  const ChildOptions options = child_options(setup, setup.server, {"--db", library}, stderr_path);
  figures.cold_start = cold_starts(setup, options);
  // A server that could not complete its cold starts is not given a session; the reason is copied
  // across. The SQL floors run either way, since they do not need the server.
  if (figures.cold_start.summary) run_session(setup, options, figures);
  else figures.session_problem = figures.cold_start.problem;
  run_sql_floors(setup, library, tunings, figures);
  return figures;
}

}  // namespace lumaket::bench
