// The identifier guard on what a save sends (realistic phrases) and on long
// hostile text built to make a backtracking engine work hard; the size series
// shows whether the cost stays linear.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/identifier_guard/identifier_guard.h"
#include "gen/phrase_maker.h"
#include "library_shape.h"

namespace lumaket::bench {
namespace {

std::vector<std::string> realistic_phrases() {
  Prng prng(GENERATOR_SEED);
  const Vocabulary vocabulary(prng);
  const auto lists = make_choice_lists(prng, vocabulary);
  std::vector<std::string> phrases;
  for (int i = 0; i < 100; ++i) phrases.push_back(make_phrase(prng, vocabulary, lists));
  // A few carry what the guard is there to catch.
  phrases[10] += " Patient SSN 123-45-6789.";
  phrases[40] += "\nDOB: 04/07/1981";
  phrases[70] += " MRN 00123456";
  return phrases;
}

// Near-misses of every pattern: keywords followed by long digit and hyphen
// runs that never end on a word boundary where a pattern wants one, runs of
// blanks between keyword and number, digit runs of every length.
std::string adversarial_text(std::size_t bytes) {
  static constexpr std::string_view PIECES[] = {
      "ssn ", "SSN:", "social security number    ", "dob ", "D.O.B. ", "date of birth   ",
      "born on ", "mrn ", "MR# ", "patient id ", "medical record no. ", "chart #",
      "1234567890123456789012345678901234567890", "----------------------------------------",
      "                                        ", "\t\t\t\t", "123-45-678", "12/31/", "1-2-3-4-5-6-7-8-9-0-",
      "999999999x", "jan 12th, ", "ab-", "\n",
  };
  std::string text;
  std::uint64_t state = GENERATOR_SEED;
  while (text.size() < bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += PIECES[(state >> 33) % std::size(PIECES)];
  }
  text.resize(bytes);
  return text;
}

// The number of findings, or -1 when the scan failed.
double finding_count(const Result<std::vector<identifier_guard::IdentifierFinding>>& found) {
  return found ? static_cast<double>(found->size()) : -1.0;
}

// Scans `text` once per iteration; the "findings" counter is the last
// scan's count (-1 when it failed).
void scan_repeatedly(benchmark::State& state, const std::string& text) {
  double findings = 0;
  for (auto _ : state) {
    auto found = identifier_guard::find_identifiers(text);
    findings = finding_count(found);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = findings;
}

void BM_FindIdentifiers_RealisticPhrases(benchmark::State& state) {
  const std::vector<std::string> phrases = realistic_phrases();
  std::size_t bytes = 0;
  for (const std::string& p : phrases) bytes += p.size();
  for (auto _ : state) {
    for (const std::string& p : phrases) {
      auto findings = identifier_guard::find_identifiers(p);
      benchmark::DoNotOptimize(findings);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel("100 phrases");
}
BENCHMARK(BM_FindIdentifiers_RealisticPhrases);

void BM_FindIdentifiers_Adversarial(benchmark::State& state) {
  const std::string text = adversarial_text(static_cast<std::size_t>(state.range(0)) * 1024);
  scan_repeatedly(state, text);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindIdentifiers_Adversarial)
    ->RangeMultiplier(4)->Range(16, 1024)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The worst inputs found for each pattern, about 10 MB each. A backtracking
// engine works hardest on a keyword followed by a long run that the pattern
// can take in more than one way and that then does not end as the pattern
// needs: it tries every split of the run. Each case is such a run, or text
// that makes the scan report or repair as often as possible, and ends with
// one identifier of each kind on a line of its own: a scan that gives up
// early reports fewer findings.
struct WorstCase {
  const char* name;
  std::string (*make)(std::size_t bytes);
};

constexpr std::string_view LAST_LINE = "\nSSN 123-45-6789, DOB 01/02/1990, MRN 12345678";

// `head`, `fill` repeated, `end` and LAST_LINE, `bytes` long in all.
std::string run_of(std::string_view head, std::string_view fill, std::string_view end,
                   std::size_t bytes) {
  std::string text(head);
  const std::size_t room = bytes - end.size() - LAST_LINE.size();
  while (text.size() < room) text += fill;
  text.resize(room);
  text += end;
  text += LAST_LINE;
  return text;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
  return run_of("", piece, "", bytes);
}

constexpr WorstCase WORST_CASES[] = {
    // Three phrases that a guard with fixed engine limits lets through: a
    // keyword, ten or eleven million separators, and on the next line an
    // identifier (just over 10 MB each).
    {"ssn+10M blanks", [](std::size_t) {
       return "ssn" + std::string(10'000'000, ' ') + "\nSSN: 123456789";
     }},
    {"mrn+11M hyphens", [](std::size_t) {
       return "mrn" + std::string(11'000'000, '-') + "\nMRN: 12345678";
     }},
    {"dob+10M tabs", [](std::size_t) {
       return "dob" + std::string(10'000'000, '\t') + "\nPatient DOB: 03/04/1975";
     }},
    // Months "sep" and "sept" both take the letters after them.
    {"dob sep+letters", [](std::size_t n) { return run_of("dob sep", "t", "!", n); }},
    // The keyword's optional dot and the separators share the dots.
    {"d.o.b.+dots", [](std::size_t n) { return run_of("d.o.b.", ".", "x", n); }},
    {"born on+blanks", [](std::size_t n) { return run_of("born on", " ", "x", n); }},
    {"dob+ideographic spaces", [](std::size_t n) { return run_of("dob", "\u3000", "x", n); }},
    // The optional "number" group and the separators share the blanks.
    {"social security+blanks", [](std::size_t n) { return run_of("social security", " ", "x", n); }},
    {"medical record+blanks", [](std::size_t n) { return run_of("medical record", " ", "x", n); }},
    {"mrn+hyphens+digits", [](std::size_t n) {
       return run_of("mrn " + std::string(n / 2, '-'), "1", "a", n);
     }},
    {"mrn 1+hyphens", [](std::size_t n) { return run_of("mrn 1", "-", "!", n); }},
    {"mrn 1+digits", [](std::size_t n) { return run_of("mrn 1", "1", "a", n); }},
    {"findings everywhere",
     [](std::size_t n) { return repeated("SSN 123-45-6789 DOB 01/02/1990 MRN 12345678\n", n); }},
    {"keywords+runs", [](std::size_t n) {
       return repeated("ssn" + std::string(500, ' ') + "mrn" + std::string(500, '-') + "dob" +
                           std::string(500, '\t') + "x ",
                       n);
     }},
    {"invalid UTF-8", [](std::size_t n) { return repeated("\xff" "dob\t\xc3(mrn 1--\xe2\x82", n); }},
    {"near misses", [](std::size_t n) { return adversarial_text(n); }},
};

void BM_FindIdentifiers_Worst10MB(benchmark::State& state) {
  const WorstCase& worst = WORST_CASES[state.range(0)];
  const std::string text = worst.make(10 * 1000 * 1000);
  scan_repeatedly(state, text);
  state.SetLabel(worst.name);
}
BENCHMARK(BM_FindIdentifiers_Worst10MB)
    ->DenseRange(0, std::size(WORST_CASES) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumaket::bench
