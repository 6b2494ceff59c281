/*
 * Compares two server executables under load and returns each result as a text report. The runs
 * share one pattern: start_server() launches a child, ask() sends a request and gives the reply
 * with its CPU time, and finish() yields the exit status and peak memory. contenders() fixes the
 * order and names of the two servers, which the runs use as indexes and map keys. One run follows
 * a single server's memory over time instead of comparing. A server that fails to start or answer
 * ends most runs early with a message, while the limits run records it as a result.
 */
#include "driver/pressure_runs.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "driver/pressure_session.h"

namespace lumaket::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Output longer than 511 characters is cut off. Strings must be passed with c_str(), as the values
// go to a C variadic function.
std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Takes microseconds, the unit of the CPU figures: 1500 gives "1.50 ms".
std::string ms(double us) { return format("%.2f ms", us / 1000.0); }

// The pointer refers into the PressureSetup, which must outlive this object. Its address also
// serves as identity: run_huge_query() compares it to tell the two servers apart.
struct Contender {
  std::string name;
  const std::string* exe;
};

// Order and names both matter. run_under_writer() takes index 0 as this build and 1 as the
// previous release, and run_first_search() looks its figures up by these exact names.
std::vector<Contender> contenders(const PressureSetup& setup) {
  return {{"this build", &setup.server}, {"previous release", &setup.baseline}};
}

// Expects a raw wait status, which has to be taken apart with the W macros; the number itself is
// not the exit code.
std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return format("killed by signal %d", WTERMSIG(status));
  if (WIFEXITED(status)) return format("exit %d", WEXITSTATUS(status));
  return "?";
}

// The log records written since `from` (a byte offset of the log file).
std::string log_since(const std::string& file, std::streamoff from) {
  std::ifstream in(file, std::ios::binary);
  // If the log does not exist, the seek and the read do nothing and the result is an empty string.
  in.seekg(from);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing log counts as size 0, so log_since() then reads a log created later from its
// beginning.
std::streamoff log_size(const std::string& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

}  // namespace

// Starts a new server for each sample and sends it a single request, because only the first search
// after a start is wanted. The two servers take turns within a round, so slow drift of the machine
// falls on both.
std::string run_first_search(const PressureSetup& setup, const std::string& library,
                             std::size_t rounds) {
  const ToolRequest search = tool_requests(true)[1];
  std::map<std::string, std::vector<double>> cpu;
  std::string problems;
  for (std::size_t round = 0; round < rounds; ++round) {
    for (const Contender& c : contenders(setup)) {
      auto server = start_server(setup, *c.exe, library, std::nullopt, "first-search");
      if (!server) return "cannot start " + c.name + ": " + server.error().chain() + "\n";
      auto answer = ask(*server, search.line);
      if (!answer) return c.name + " did not answer: " + answer.error().chain() + "\n";
      // An error reply is listed under the table, but its CPU time still enters the median, so the
      // problems need reading together with the figures.
      if (is_error_reply(answer->reply)) problems += c.name + ": " + answer->reply.substr(0, 200) + "\n";
      cpu[c.name].push_back(answer->cpu_us);
      (void)server->finish();
    }
  }
  std::string out = "first " + search.name + " after start (server CPU, median of " +
                    std::to_string(rounds) + " alternating starts):\n";
  for (const Contender& c : contenders(setup)) {
    out += format("  %-17s %s (min %s, max %s)\n", c.name.c_str(),
                  ms(percentile(cpu[c.name], 0.5)).c_str(), ms(percentile(cpu[c.name], 0)).c_str(),
                  ms(percentile(cpu[c.name], 1)).c_str());
  }
  // This build over the previous release: medians of 30 ms and 60 ms print 0.50x. The keys must
  // match the names in contenders(), since a lookup under another name would create an empty list.
  out += format("  ratio %.2fx\n", percentile(cpu["this build"], 0.5) /
                                       percentile(cpu["previous release"], 0.5));
  return out + problems;
}

// Keeps both servers running side by side on one library while a background writer commits, and
// sends them the same requests in turn, so that both meet a similar rate of change.
std::string run_under_writer(const PressureSetup& setup, const std::string& library,
                             double seconds, bool searches_only) {
  std::vector<ChildProcess> servers;
  for (const Contender& c : contenders(setup)) {
    auto server = start_server(setup, *c.exe, library, std::nullopt, "writer-" + c.name);
    if (!server) return "cannot start " + c.name + ": " + server.error().chain() + "\n";
    servers.push_back(std::move(*server));
  }
  const std::vector<ToolRequest> tools = tool_requests(searches_only);
  // [server][tool] -> CPU of each request
  std::vector<std::vector<std::vector<double>>> cpu(servers.size(),
                                                    std::vector<std::vector<double>>(tools.size()));
  std::string problems;
  // Created after both servers have started, so the start-up itself does not compete with the
  // commits.
  BackgroundWriter writer(library);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::size_t rounds = 0;
  // The deadline is tested between rounds, so a round in progress is completed and the run may
  // last a little longer. At least 3 rounds are made even with a time of 0, which keeps the
  // percentiles from being taken over nothing.
  for (; Clock::now() < end || rounds < 3; ++rounds) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      // Each server goes first every other round: the one that follows may
      // find caches the first one warmed.
      for (std::size_t k = 0; k < servers.size(); ++k) {
        const std::size_t s = (k + rounds) % servers.size();
        auto answer = ask(servers[s], tools[t].line);
        if (!answer) return contenders(setup)[s].name + " stopped: " + answer.error().chain() + "\n";
        // The cap is tested before adding, so the text can end slightly over 2000 characters. It
        // keeps a server that fails on each request from flooding the report; the CPU time is
        // recorded regardless.
        if (is_error_reply(answer->reply) && problems.size() < 2000) {
          problems += contenders(setup)[s].name + " " + tools[t].name + ": " +
                      answer->reply.substr(0, 160) + "\n";
        }
        cpu[s][t].push_back(answer->cpu_us);
      }
    }
  }
  const std::size_t commits = writer.commits();
  problems += writer.stop();
  std::string out = format("%zu rounds, %zu commits by the writer; server CPU per request, p50 / p90:\n",
                           rounds, commits);
  out += format("  %-16s %24s %24s %7s\n", "request", "this build", "previous release", "p50");
  for (std::size_t t = 0; t < tools.size(); ++t) {
    // The last column is the ratio of the medians, this build over the previous release, so a
    // value under 1 favours this build.
    const double a50 = percentile(cpu[0][t], 0.5), b50 = percentile(cpu[1][t], 0.5);
    out += format("  %-16s %11s / %-11s %11s / %-11s %6.2fx\n", tools[t].name.c_str(), ms(a50).c_str(),
                  ms(percentile(cpu[0][t], 0.9)).c_str(), ms(b50).c_str(),
                  ms(percentile(cpu[1][t], 0.9)).c_str(), a50 / b50);
  }
  for (std::size_t s = 0; s < servers.size(); ++s) {
    auto exit = servers[s].finish();
    // Peak memory exists only in the exit information; a server whose finish fails gets no line
    // here.
    if (exit) {
      out += format("  peak RSS %-16s %.1f MiB (%s)\n", contenders(setup)[s].name.c_str(),
                    static_cast<double>(exit->max_rss_kib) / 1024.0, how_it_ended(exit->status).c_str());
    }
  }
  return out + problems;
}

// Sends requests back to back until the time is up and samples memory between them. A sample can
// therefore be as late as the request that was running when it fell due.
std::string run_resident_over_time(const PressureSetup& setup, const std::string& library,
                                   double minutes, double interval_s, const std::string& out_dir) {
  auto server = start_server(setup, setup.server, library, std::nullopt, "rss");
  if (!server) return "cannot start: " + server.error().chain() + "\n";
  const std::vector<ToolRequest> all = tool_requests(false);
  // Needs a list of at least three requests. The counter modulo 3 then cycles through them in this
  // order.
  const std::vector<ToolRequest> loop = {all.back(), all[1], all[2]};  // list_categories, searches
  std::ofstream csv(out_dir + "/rss.csv", std::ios::trunc);
  csv << "seconds,rss_mib,requests,commits\n";
  std::vector<std::pair<double, double>> series;  // (seconds, MiB)
  BackgroundWriter writer(library);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(minutes * 60);
  auto next_sample = start;
  std::size_t requests = 0;
  while (Clock::now() < end) {
    auto answer = ask(*server, loop[requests % loop.size()].line);
    if (!answer) return "the server stopped: " + answer.error().chain() + "\n";
    ++requests;
    if (Clock::now() < next_sample) continue;
    // Advances from the planned time, not from now, so lateness does not add up. With a 10 s
    // interval, a sample taken at 12 s is still followed by one due at 20 s. The first is due at
    // the start and is taken after the first reply.
    next_sample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_s));
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    const double mib = server->resident_kib().value_or(0) / 1024.0;
    series.emplace_back(t, mib);
    csv << format("%.0f,%.2f,%zu,%zu\n", t, mib, requests, writer.commits());
    // Flushed per row, so the series can be followed during a long run and survives if the run is
    // cut short.
    csv.flush();
  }
  const std::string problem = writer.stop();
  // Finds the first sample at or after a fraction of the planned time: 0.5 of 30 minutes looks for
  // t >= 900 s. If no sample is that late, as can happen for 1.0, the last one is used, and an
  // empty series gives 0.
  auto at = [&](double fraction) {
    const double wanted = fraction * minutes * 60;
    for (const auto& [t, mib] : series) {
      if (t >= wanted) return mib;
    }
    return series.empty() ? 0.0 : series.back().second;
  };
  double peak = 0;
  for (const auto& [t, mib] : series) peak = std::max(peak, mib);
  std::string out = format("%zu requests over %.0f minutes under the writer; resident memory:\n",
                           requests, minutes);
  for (const double f : {0.0, 1.0 / 6, 1.0 / 3, 0.5, 2.0 / 3, 5.0 / 6, 1.0}) {
    out += format("  at %4.1f min: %6.1f MiB\n", f * minutes, at(f));
  }
  // Growth is the value at the end minus the value at two thirds: 52.0 after 50.5 prints +1.5 MiB.
  // The sign is printed so that shrinking shows as well.
  out += format("  peak %.1f MiB; growth over the last third: %+.1f MiB (series in %s/rss.csv)\n", peak,
                at(1.0) - at(2.0 / 3), out_dir.c_str());
  (void)server->finish();
  return out + problem;
}

// Replays the same requests under each memory limit and compares the replies byte for byte with
// those of an unlimited run of the same executable. A failed start or a lost reply is a finding
// here, so the loop carries on past it.
std::string run_limits(const PressureSetup& setup, const std::string& library,
                       const std::vector<std::size_t>& limits_mib, const std::string& get_binding) {
  const std::vector<ToolRequest> requests = tool_requests(false, get_binding);
  std::string out = "requests:";
  for (const ToolRequest& r : requests) out += " " + r.name + ";";
  out += "\nper request: + the unlimited run's reply, e an error reply, - no reply\n";
  out += format("  %-9s %-28s %-28s\n", "limit", "this build", "previous release");
  std::map<std::string, std::vector<std::string>> reference;
  // The entry without a limit must come first: it fills the reference that the later rows are
  // compared with, and prints no row itself.
  for (const std::optional<std::size_t> limit :
       [&] {
         std::vector<std::optional<std::size_t>> all{std::nullopt};
         all.insert(all.end(), limits_mib.begin(), limits_mib.end());
         return all;
       }()) {
    std::string row = limit ? format("  %4zu MiB ", *limit) : "";
    for (const Contender& c : contenders(setup)) {
      std::string marks;
      auto server = start_server(setup, *c.exe, library, limit, "limits-" + c.name);
      std::vector<std::string> replies;
      for (const ToolRequest& r : requests) {
        // If the server did not start, each request takes the start error as its answer, so the
        // row shows a dash for each one.
        auto answer = server ? ask(*server, r.line) : Result<Answer>(std::unexpected(server.error()));
        // A missing reply is stored as an empty string to keep positions aligned. The comparison
        // below uses the size minus one as the index of the current request, so this must come
        // before it.
        replies.push_back(answer ? answer->reply : "");
        if (!limit) continue;
        // Equality is tested first, so an error that the unlimited run also gave counts as +. A
        // question mark means a reply that differs from the reference without being an error.
        marks += !answer ? '-' : answer->reply == reference[c.name][replies.size() - 1] ? '+'
                            : is_error_reply(answer->reply)                          ? 'e'
                                                                                     : '?';
      }
      const std::string ended = server ? how_it_ended(server->finish().value_or(ExitInfo{}).status)
                                       : "no start: " + server.error().chain().substr(0, 60);
      if (!limit) reference[c.name] = replies;
      row += format("%-28s ", (marks + " " + ended).c_str());
    }
    if (limit) out += row + "\n";
  }
  return out;
}

// Sends one oversized search to each server and reports whether it was answered, refused or lost,
// with its CPU time and peak memory.
std::string run_huge_query(const PressureSetup& setup, const std::string& library,
                           std::size_t server_mib, std::size_t baseline_mib) {
  std::string out;
  for (const Contender& c : contenders(setup)) {
    // The two servers can be given different sizes, so the output lines are not directly
    // comparable unless the sizes match. A size of 0 leaves that server out.
    const std::size_t mib = c.exe == &setup.server ? server_mib : baseline_mib;
    if (mib == 0) continue;
    std::string query;
    // Shifting by 20 turns MiB into bytes. Each word is the two bytes "a ", so 1 MiB is 1048576
    // bytes or 524288 words. Reserving first avoids repeated copying while the string grows.
    query.reserve(mib << 20);
    while (query.size() + 2 <= (mib << 20)) query += "a ";
    // Noted before the server starts, so the search below sees just the records added from here on
    // and not a refusal from an earlier run.
    const std::streamoff logged = log_size(setup.log_file);
    auto server = start_server(setup, *c.exe, library, std::nullopt, "huge-query");
    if (!server) return "cannot start " + c.name + ": " + server.error().chain() + "\n";
    // The query is placed between the quotes unescaped, which works because it consists of letters
    // and spaces.
    auto answer = ask(*server, tool_call_line("search_snippets", R"({"query":")" + query + "\"}"));
    // Waits for the server to end before the log is read, so records written during its exit are
    // included.
    auto exit = server->finish();
    std::string refusal = "(none logged)";
    const std::string log = log_since(setup.log_file, logged);
    if (const auto at = log.find("mcp storage error: "); at != std::string::npos) {
      // Keeps the text from the marker to the end of its line. If no newline follows, the computed
      // length is huge and substr() stops at the end of the log.
      refusal = log.substr(at, log.find('\n', at) - at);
    }
    out += format("%s, a %zu MiB query (%zu words): %s, CPU %s, peak RSS %.1f MiB, %s\n  %s\n",
                  c.name.c_str(), mib, query.size() / 2,
                  !answer ? "no reply" : is_error_reply(answer->reply) ? "refused" : "answered",
                  answer ? ms(answer->cpu_us).c_str() : "-",
                  exit ? static_cast<double>(exit->max_rss_kib) / 1024.0 : 0.0,
                  exit ? how_it_ended(exit->status).c_str() : "?", refusal.c_str());
  }
  return out;
}

}  // namespace lumaket::bench
