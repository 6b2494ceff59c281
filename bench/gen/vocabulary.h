#ifndef LUMAKET_BENCH_GEN_VOCABULARY_H_
#define LUMAKET_BENCH_GEN_VOCABULARY_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gen/prng.h"

// The raw material of generated snippets: words with a realistic frequency
// curve, category names, choice lists and fill-in labels.
namespace lumaket::bench {

class Vocabulary {
 public:
  // Common English words of snippet text first (so the Zipf curve makes them
  // frequent), then a long tail of made-up words; deterministic for a seed.
  explicit Vocabulary(Prng& prng);

  // One word, drawn with frequency falling with its rank.
  std::string_view word(Prng& prng) const { return words_[picker_.pick(prng)]; }
  // True when `w` is one of the words (used to check the query words).
  bool contains(std::string_view w) const;

 private:
  std::vector<std::string> words_;
  ZipfPicker picker_;
};

// A word that no other index gives: two-letter syllables, at least three of
// them, read as the digits of `index`.
std::string unique_word(std::uint64_t index);

// Thirty names, three of them spellings of the clinical category.
std::span<const std::string_view> category_names();
// The names that the generator also puts into the `categories` table.
std::span<const std::string_view> listed_category_names();

struct ChoiceListShape {
  std::string name;
  std::vector<std::string> options;
};

// About twenty lists of three to ten options; the first is "Priority" with
// the options the render probe answers.
std::vector<ChoiceListShape> make_choice_lists(Prng& prng, const Vocabulary& vocabulary);

// Labels of {{pickdate:...}} fill-ins.
std::span<const std::string_view> date_labels();

// The six date format names of {{date:FORMAT}}.
std::span<const std::string_view> date_format_names();

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_GEN_VOCABULARY_H_
