/*
 * Keeps a run's counts and its timed trail, and reports contradictions with what led up to them.
 * Faults and checks go into two tables by name, which summary() prints at the end. Each event goes
 * both to the trail file and to a short queue of recent lines; contradiction() adds itself as an
 * event, then prints that queue to standard error. The two free functions shorten long texts and
 * find where two texts part.
 */
#include "driver/chaos_tally.h"

#include <algorithm>
#include <cstdio>

namespace lumaket::bench {
namespace {

constexpr std::size_t RECENT_EVENTS = 40;
// Past this many, a contradiction gets one line on standard error; the
// trail keeps all of each.
constexpr std::size_t DETAILED_CONTRADICTIONS = 20;

std::string counts(const std::map<std::string, std::size_t, std::less<>>& table) {
  // Numbers line up two blanks after the longest name: with names of 5 and 9 bytes, 6 and 2 blanks
  // follow them.
  std::size_t width = 0;
  for (const auto& [name, n] : table) width = std::max(width, name.size());
  std::string text;
  for (const auto& [name, n] : table) {
    text += "  " + name + std::string(width - name.size() + 2, ' ') + std::to_string(n) + "\n";
  }
  return text.empty() ? "  (none)\n" : text;
}

}  // namespace

Tally::Tally(const std::string& trail_path, std::uint64_t seed)
    : trail_(trail_path, std::ios::trunc), seed_(seed) {}

void Tally::fault(std::string_view kind, std::size_t n) {
  // The name is entered even when `n` is 0, so a kind reported with nothing to count still shows
  // in the summary.
  auto [it, added] = faults_.try_emplace(std::string(kind), 0);
  it->second += n;
}

void Tally::check(std::string_view kind, std::size_t n) {
  auto [it, added] = checks_.try_emplace(std::string(kind), 0);
  it->second += n;
}

double Tally::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Tally::event(std::string_view line) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.3f  ", seconds());
  std::string stamped = stamp + std::string(line);
  trail_ << stamped << '\n';
  // Moved only after it was written to the trail, as the move leaves `stamped` without a
  // dependable value.
  recent_.push_back(std::move(stamped));
  if (recent_.size() > RECENT_EVENTS) recent_.pop_front();
}

std::size_t Tally::contradiction(std::string_view what, std::string_view detail) {
  ++contradictions_;
  // Logged before the report is built, so the contradiction's own line closes the recent events
  // printed below.
  event("CONTRADICTION " + std::to_string(contradictions_) + ": " + std::string(what));
  trail_ << detail << '\n';
  // Plain events are not flushed one by one. Here the trail is, so it reaches the file with
  // everything before it even if the run ends abruptly.
  trail_.flush();
  if (contradictions_ > DETAILED_CONTRADICTIONS) {
    // The length is passed along because a string_view need not end in a null byte.
    std::fprintf(stderr, "== CONTRADICTION %zu at %.3f s: %.*s (details in trail.txt)\n", contradictions_,
                 seconds(), static_cast<int>(what.size()), what.data());
    return contradictions_;
  }
  std::string report = "\n== CONTRADICTION " + std::to_string(contradictions_) + " at " +
                       std::to_string(seconds()) + " s (seed " + std::to_string(seed_) +
                       "): " + std::string(what) + "\n" + std::string(detail) +
                       "\n-- what came before it (the whole trail is in trail.txt):\n";
  for (const std::string& line : recent_) report += "  " + line + "\n";
  std::fputs(report.c_str(), stderr);
  return contradictions_;
}

std::string Tally::summary() const {
  return "faults injected:\n" + counts(faults_) + "checks made:\n" + counts(checks_) +
         "contradictions: " + std::to_string(contradictions_) + "\n";
}

std::string abbreviated(std::string_view text, std::size_t most) {
  if (text.size() <= most) return std::string(text);
  // With `most` 80, a text of 200 bytes keeps 40 at each end around "...(120 bytes)...". The note
  // comes on top, so the result can be longer than `most`.
  const std::size_t half = most / 2;
  return std::string(text.substr(0, half)) + "...(" + std::to_string(text.size() - 2 * half) +
         " bytes)..." + std::string(text.substr(text.size() - half));
}

std::string first_difference(std::string_view got, std::string_view want) {
  if (got == want) return "";
  // When one text is the start of the other, the difference is at the shorter one's length.
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const std::size_t at = static_cast<std::size_t>(g - got.begin());
  // Starts up to 80 bytes before the difference: at byte 200, bytes 120 to 359 are shown. `from`
  // never passes `at`, which is within both texts, so neither substr can throw.
  const std::size_t from = at < 80 ? 0 : at - 80;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
         " / " + std::to_string(want.size()) + ":\n    got  ..." +
         std::string(got.substr(from, 240)) + "\n    want ..." + std::string(want.substr(from, 240));
}

}  // namespace lumaket::bench
