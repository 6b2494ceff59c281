/*
 * Turns finished measurements into text: tables for a reader and CSV rows for a program. Figures
 * that may be missing travel as Maybe through the small accessors, ratio and sum, and come out as
 * "-" in a table or an empty field in the CSV, so a failed measurement never shows up as zero.
 * format_report puts the pipe floor first, then one table per size, then growth and connection
 * settings where there is enough to compare. Nothing is measured or changed here.
 */
#include "driver/report.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace lumaket::bench {
namespace {

using Maybe = std::optional<double>;

// The format must take exactly one double. snprintf cuts the text at 63 characters instead of
// overrunning the buffer.
std::string printf_string(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Takes microseconds and picks the unit by size: 850 gives "850.0us", 1500 gives "1.50ms" and
// 2500000 gives "2.50s".
std::string duration(Maybe us) {
  if (!us) return "-";
  if (*us < 1000) return printf_string("%.1fus", *us);
  if (*us < 1e6) return printf_string("%.2fms", *us / 1000);
  return printf_string("%.2fs", *us / 1e6);
}

std::string ratio(Maybe a, Maybe b) {
  // A zero or negative divisor counts as unknown, so no infinite ratio reaches a table.
  if (!a || !b || *b <= 0) return "-";
  return printf_string("%.1fx", *a / *b);
}

std::string mib(long kib) { return printf_string("%.1fMiB", static_cast<double>(kib) / 1024); }

// Cells right-aligned to the widths of the header, first column left-aligned.
std::string row(const std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Cells beyond the last width get no padding, which lets a row end in a free-length note. A
    // cell wider than its column is kept whole and pushes the rest to the right.
    const std::size_t w = i < widths.size() ? widths[i] : 0;
    const std::string fill(cells[i].size() < w ? w - cells[i].size() : 0, ' ');
    out += i == 0 ? cells[i] + fill : fill + cells[i];
    out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

// These accessors share one shape so that they can be passed as the `get` argument of sql and
// floor_of, which then work for any figure.
Maybe p50(const Measured& m) { return m.summary ? Maybe(m.summary->p50_us) : std::nullopt; }
Maybe p99(const Measured& m) { return m.summary ? Maybe(m.summary->p99_us) : std::nullopt; }
Maybe cpu(const Measured& m) { return m.summary ? m.summary->cpu_p50_us : std::nullopt; }
Maybe faults(const Measured& m) { return m.summary ? m.summary->faults_p50 : std::nullopt; }

std::string count(Maybe v) { return v ? printf_string("%.0f", *v) : "-"; }
// One unknown part makes the whole sum unknown; a partial sum would pass for a floor that is too
// low.
Maybe sum(Maybe a, Maybe b) { return a && b ? Maybe(*a + *b) : std::nullopt; }

// The pointer refers into r.sql and lives as long as r; null means that this setting was not
// measured.
const Measured* sql_of(const RequestFigures& r, Tuning tuning) {
  auto it = r.sql.find(tuning);
  return it == r.sql.end() ? nullptr : &it->second;
}

template <typename Get>
Maybe sql(const RequestFigures& r, Tuning tuning, Get get) {
  const Measured* m = sql_of(r, tuning);
  return m != nullptr ? get(*m) : std::nullopt;
}

// A request's floor is one pipe round trip plus, for a tool, its statements.
template <typename Get>
Maybe floor_of(const PipeFloor& pipe, const RequestFigures& r, Get get) {
  // With a round trip of 20 us and statements of 100 us, the floor is 120 us. For percentiles this
  // adds the two parts' own figures; it is not a percentile of combined samples. If the statements
  // should have a floor but were not measured, the result is unknown, not the pipe alone.
  if (!r.has_sql_floor) return get(pipe.round_trip);
  return sum(get(pipe.round_trip), sql(r, Tuning::Default, get));
}

// Thirteen widths for fourteen cells: the note comes last and has none.
const std::vector<std::size_t> SIZE_WIDTHS = {15, 5, 10, 9, 9, 10, 9, 9, 6, 6, 7, 7, 10};

std::string size_table(const PipeFloor& pipe, const SizeFigures& s) {
  std::string out = "== " + std::to_string(s.size) + " snippets: " + s.library +
                    printf_string(" (%.1f MiB)", s.library_mib);
  if (s.peak_rss_kib) out += "; server peak RSS " + mib(*s.peak_rss_kib);
  out += " ==\n";
  out += row(SIZE_WIDTHS, {"request", "n", "server p50", "p99", "cpu", "floor p50", "p99", "cpu", "ratio",
                           "cpu", "faults", "floor", "sql tuned", " note"});
  // A cold start is compared with the pipe program's cold start, not its round trip. The p99 and
  // fault cells stay empty but must be present, or the later cells would slide under the wrong
  // headings.
  out += row(SIZE_WIDTHS, {"cold start", s.cold_start.summary ? std::to_string(s.cold_start.summary->n) : "-",
                           duration(p50(s.cold_start)), "", duration(cpu(s.cold_start)),
                           duration(p50(pipe.cold_start)), "", duration(cpu(pipe.cold_start)),
                           ratio(p50(s.cold_start), p50(pipe.cold_start)),
                           ratio(cpu(s.cold_start), cpu(pipe.cold_start)), "", "", "",
                           pipe.static_cold_start ? " median; cpu " + ratio(cpu(s.cold_start), cpu(*pipe.static_cold_start)) +
                                                        " the static floor's"
                                                  : " median"});
  for (const RequestFigures& r : s.requests) {
    // A problem with the server's measurement takes the place of the ordinary note; one with the
    // SQL floor is appended to whichever was chosen.
    std::string note = r.server.problem.empty() ? r.note : r.server.problem;
    if (const Measured* m = sql_of(r, Tuning::Default); m != nullptr && !m->problem.empty()) {
      note += " [sql floor: " + m->problem + "]";
    }
    out += row(SIZE_WIDTHS,
               {r.name, r.server.summary ? std::to_string(r.server.summary->n) : "-", duration(p50(r.server)),
                duration(p99(r.server)), duration(cpu(r.server)), duration(floor_of(pipe, r, p50)),
                duration(floor_of(pipe, r, p99)), duration(floor_of(pipe, r, cpu)),
                ratio(p50(r.server), floor_of(pipe, r, p50)), ratio(cpu(r.server), floor_of(pipe, r, cpu)),
                count(faults(r.server)), count(r.has_sql_floor ? sql(r, Tuning::Default, faults) : std::nullopt),
                duration(sql(r, Tuning::Server, p50)), " " + note});
  }
  if (!s.snapshot_counters.empty()) out += "searches answered: " + s.snapshot_counters + "\n";
  if (!s.session_problem.empty()) out += "!! " + s.session_problem + "\n";
  return out;
}

// Needs at least one size, since front and back are taken unchecked. Growth is last over first, so
// the sizes have to come in ascending order for the heading to hold.
std::string growth_table(const PipeFloor& pipe, std::span<const SizeFigures> sizes) {
  const SizeFigures& first = sizes.front();
  const SizeFigures& last = sizes.back();
  std::vector<std::size_t> widths = {15};
  std::vector<std::string> header = {"request"};
  for (const SizeFigures& s : sizes) {
    widths.push_back(10);
    header.push_back(std::to_string(s.size));
  }
  widths.insert(widths.end(), {7, 7, 9});
  header.insert(header.end(), {"growth", "cpu", "floor cpu"});
  std::string out = "== growth from " + std::to_string(first.size) + " to " + std::to_string(last.size) +
                    " snippets (server p50 wall; growth of wall, of server CPU and of the floor's CPU) ==\n" +
                    row(widths, header);
  // `measured` picks a row's server figures out of a size, and `floor_cpu` gives the matching
  // floor. A p50 going from 200 us to 500 us reads "2.5x".
  auto line = [&](const std::string& name, auto measured, auto floor_cpu) {
    std::vector<std::string> cells = {name};
    for (const SizeFigures& s : sizes) cells.push_back(duration(p50(measured(s))));
    cells.push_back(ratio(p50(measured(last)), p50(measured(first))));
    cells.push_back(ratio(cpu(measured(last)), cpu(measured(first))));
    cells.push_back(ratio(floor_cpu(last), floor_cpu(first)));
    out += row(widths, cells);
  };
  // The pipe's cold start does not depend on the library, so its growth is 1.0x whenever its CPU
  // time is known and above zero.
  line("cold start", [](const SizeFigures& s) -> const Measured& { return s.cold_start; },
       [&](const SizeFigures&) { return cpu(pipe.cold_start); });
  for (std::size_t i = 0; i < first.requests.size(); ++i) {
    // Requests are matched by position, not by name: each size must list the same requests in the
    // same order as the first.
    line(first.requests[i].name, [i](const SizeFigures& s) -> const Measured& { return s.requests[i].server; },
         [&, i](const SizeFigures& s) { return floor_of(pipe, s.requests[i], cpu); });
  }
  std::vector<std::string> rss = {"peak RSS"};
  for (const SizeFigures& s : sizes) rss.push_back(s.peak_rss_kib ? mib(*s.peak_rss_kib) : "-");
  return out + row(widths, rss);
}

// CPU time when known (it does not move with the machine's load), else wall.
Maybe work(const Measured& m) { return cpu(m) ? cpu(m) : p50(m); }

// Percentages in a request's row are measured against Tuning::Default, those in the sum row
// against the first column, so the two agree when the default setting comes first in `tunings`.
std::string tuning_table(const SizeFigures& s) {
  std::vector<std::size_t> widths = {15};
  std::vector<std::string> header = {"request"};
  for (Tuning t : s.tunings) {
    widths.push_back(26);
    header.push_back(std::string(tuning_name(t)));
  }
  std::string out = "== SQL floor by connection setting, " + std::to_string(s.size) +
                    " snippets (p50 wall / cpu; change of cpu against default) ==\n" + row(widths, header);
  std::vector<double> totals(s.tunings.size(), 0);
  for (const RequestFigures& r : s.requests) {
    if (!r.has_sql_floor) continue;
    std::vector<std::string> cells = {r.name};
    const Maybe base = sql(r, Tuning::Default, work);
    for (std::size_t i = 0; i < s.tunings.size(); ++i) {
      const Maybe v = sql(r, s.tunings[i], work);
      // An unknown figure adds nothing, so a column with gaps has a smaller sum than its
      // neighbours.
      if (v) totals[i] += *v;
      std::string cell = duration(sql(r, s.tunings[i], p50)) + " / " + duration(v);
      // 80 us against a base of 100 us gives "(-20%)". The first column is the reference and gets
      // no percentage.
      if (i > 0 && v && base && *base > 0) cell += printf_string(" (%+.0f%%)", 100 * (*v / *base - 1));
      cells.push_back(cell);
    }
    out += row(widths, cells);
  }
  std::vector<std::string> sums = {"sum"};
  for (std::size_t i = 0; i < totals.size(); ++i) {
    std::string cell = duration(totals[i]);
    if (i > 0 && totals[0] > 0) cell += printf_string(" (%+.0f%%)", 100 * (totals[i] / totals[0] - 1));
    sums.push_back(cell);
  }
  return out + row(widths, sums);
}

std::string csv_row(std::uint64_t size, const std::string& request, const std::string& source, const Measured& m) {
  // A measurement without a summary leaves no row at all, while an unknown CPU time or fault count
  // leaves an empty field and keeps the columns in place.
  if (!m.summary) return "";
  const Summary& s = *m.summary;
  return std::to_string(size) + ",\"" + request + "\"," + source + "," + std::to_string(s.n) + "," +
         printf_string("%.2f", s.p50_us) + "," + printf_string("%.2f", s.p99_us) + "," +
         (s.cpu_p50_us ? printf_string("%.2f", *s.cpu_p50_us) : "") + "," +
         (s.faults_p50 ? printf_string("%.0f", *s.faults_p50) : "") + "\n";
}

}  // namespace

std::string format_report(const PipeFloor& pipe, std::span<const SizeFigures> sizes) {
  std::string out = "== pipe floor (a program that only answers lines) ==\n";
  out += "cold start median " + duration(p50(pipe.cold_start)) + " (cpu " + duration(cpu(pipe.cold_start)) +
         "), round trip p50 " + duration(p50(pipe.round_trip)) + " p99 " + duration(p99(pipe.round_trip)) +
         " (cpu " + duration(cpu(pipe.round_trip)) + ")";
  if (!pipe.cold_start.problem.empty()) out += "  !! " + pipe.cold_start.problem;
  if (!pipe.round_trip.problem.empty()) out += "  !! " + pipe.round_trip.problem;
  if (pipe.static_cold_start) {
    out += "\nthe same program linked statically: cold start median " + duration(p50(*pipe.static_cold_start)) +
           " (cpu " + duration(cpu(*pipe.static_cold_start)) + ")";
    if (!pipe.static_cold_start->problem.empty()) out += "  !! " + pipe.static_cold_start->problem;
  }
  out += "\n\n";
  for (const SizeFigures& s : sizes) out += size_table(pipe, s) + "\n";
  if (sizes.size() > 1) out += growth_table(pipe, sizes) + "\n";
  for (const SizeFigures& s : sizes) {
    // The size table already shows the default and server settings, so this one is added only when
    // more than two were measured.
    if (s.tunings.size() > 2) out += tuning_table(s) + "\n";
  }
  return out;
}

std::string format_csv(const PipeFloor& pipe, std::span<const SizeFigures> sizes) {
  std::string out = "size,request,source,n,p50_us,p99_us,cpu_p50_us,faults_p50\n";
  // The pipe rows belong to no library and carry size 0.
  out += csv_row(0, "cold start", "pipe", pipe.cold_start) + csv_row(0, "round trip", "pipe", pipe.round_trip);
  if (pipe.static_cold_start) out += csv_row(0, "cold start", "pipe static", *pipe.static_cold_start);
  for (const SizeFigures& s : sizes) {
    out += csv_row(s.size, "cold start", "server", s.cold_start);
    for (const RequestFigures& r : s.requests) {
      out += csv_row(s.size, r.name, "server", r.server);
      for (const auto& [tuning, m] : r.sql) out += csv_row(s.size, r.name, "sql:" + std::string(tuning_name(tuning)), m);
    }
    // Fits the common header by using n = 1 and putting the KiB value in the p50_us column; the
    // last three fields stay empty.
    if (s.peak_rss_kib) out += std::to_string(s.size) + ",\"peak rss kib\",server,1," + std::to_string(*s.peak_rss_kib) + ",,,\n";
  }
  return out;
}

}  // namespace lumaket::bench
