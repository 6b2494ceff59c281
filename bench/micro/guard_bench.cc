// The identifier guard on what a save sends (realistic phrases) and on long
// hostile text built to make a backtracking engine work hard; the size series
// shows whether the cost stays linear.
#include <string>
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
  std::size_t findings = 0;
  for (auto _ : state) {
    auto found = identifier_guard::find_identifiers(text);
    findings = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_FindIdentifiers_Adversarial)
    ->RangeMultiplier(4)->Range(16, 1024)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumaket::bench
