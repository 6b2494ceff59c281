// Tokenizing and rendering phrases: a realistic one, and long hostile ones
// whose cost must grow linearly with their length.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "core/templates/fill_ins.h"
#include "core/templates/render.h"
#include "core/templates/tokens.h"
#include "gen/phrase_maker.h"
#include "library_shape.h"

namespace lumaket::bench {
namespace {

using templates::CalendarDate;

// A fixed day keeps the rendered dates, and so the work, the same whenever the benchmark runs.
const CalendarDate TODAY{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{4}};

std::string realistic_phrase() {
  Prng prng(GENERATOR_SEED);
  const Vocabulary vocabulary(prng);
  return "Hello {{list:Greeting}},\n\nPriority: {{list:Priority}}{{cursor}} by {{pickdate:Due|yyyy-mm-dd}}. " +
         make_sentences(prng, vocabulary, 400) + "\n\nAs of {{date:month d, yyyy}} ({{date}}): {{clipboard}}\n" +
         make_sentences(prng, vocabulary, 150);
}

// Variables of every kind, malformed ones and unclosed braces in a repeating
// pattern: thousands of variables per 100 KB.
std::string mixed_phrase(std::size_t bytes) {
  static constexpr std::string_view PIECE =
      "Re {{list:Priority}} on {{date:yyyy-mm-dd}} {{ {{cursor}} text {{pickdate:Due|mon d, yyyy}} "
      "{{clipboard}} {{unclosed and {{list: Status }} }} {{date}} {{{{ }} {{pickdate:}} end. ";
  std::string text;
  while (text.size() < bytes) text += PIECE;
  // Cuts the last copy of the pattern so that the phrase has exactly `bytes` bytes, even if that
  // ends it inside a variable.
  text.resize(bytes);
  return text;
}

// Openings that are never closed: a tokenizer that searched ahead for the
// closing braces from every opening would be quadratic here.
std::string unclosed_phrase(std::size_t bytes) {
  // The piece has 52 bytes and four openings. At 10 KiB that is 197 copies, the last one cut
  // short, with 788 openings, each of which could start a search to the end of the text.
  static constexpr std::string_view PIECE = "{{list:Priority text {{date:yyyy {{ {{pickdate:Due| ";
  std::string text;
  while (text.size() < bytes) text += PIECE;
  text.resize(bytes);
  return text;
}

// Keys are the labels in lower case: `priority` answers {{list:Priority}} and `due` answers
// {{pickdate:Due|...}}.
templates::FillInAnswers answers() {
  templates::FillInAnswers a;
  a.lists["priority"] = "High";
  a.lists["greeting"] = "Dear team";
  a.dates["due"] = TODAY;
  return a;
}

// The answers are made once, while parsing is repeated in each pass, so the time covers both
// steps. Throughput counts the bytes of the phrase, not those of the rendered text.
void parse_and_render(benchmark::State& state, const std::string& phrase) {
  const templates::FillInAnswers given = answers();
  for (auto _ : state) {
    const auto tokens = templates::parse_template(phrase);
    auto rendered = templates::render_phrase(tokens, TODAY, given);
    benchmark::DoNotOptimize(rendered);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * phrase.size()));
}

// Parses the same phrase as the benchmark below without rendering it; the gap between the two is
// roughly the cost of rendering.
void BM_ParseTemplate_Realistic(benchmark::State& state) {
  const std::string phrase = realistic_phrase();
  for (auto _ : state) {
    auto tokens = templates::parse_template(phrase);
    benchmark::DoNotOptimize(tokens);
  }
}
BENCHMARK(BM_ParseTemplate_Realistic);

void BM_ParseAndRender_Realistic(benchmark::State& state) { parse_and_render(state, realistic_phrase()); }
BENCHMARK(BM_ParseAndRender_Realistic);

// The argument is in KiB, so 10 means 10240 bytes. SetComplexityN gets the same number, which
// makes the fitted coefficient a time per KiB.
void BM_ParseAndRender_Mixed(benchmark::State& state) {
  parse_and_render(state, mixed_phrase(static_cast<std::size_t>(state.range(0)) * 1024));
  state.SetComplexityN(state.range(0));
}
// Complexity fits the three sizes to a straight line and reports the coefficient and the error of
// the fit. Growth faster than linear shows as a large error; it does not fail the run.
BENCHMARK(BM_ParseAndRender_Mixed)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// Same sizes and fit as the mixed phrase, so the two coefficients can be compared directly.
void BM_ParseAndRender_Unclosed(benchmark::State& state) {
  parse_and_render(state, unclosed_phrase(static_cast<std::size_t>(state.range(0)) * 1024));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseAndRender_Unclosed)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumaket::bench
