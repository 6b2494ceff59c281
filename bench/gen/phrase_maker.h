#ifndef LUMAKET_BENCH_GEN_PHRASE_MAKER_H_
#define LUMAKET_BENCH_GEN_PHRASE_MAKER_H_

#include <span>
#include <string>

#include "gen/prng.h"
#include "gen/vocabulary.h"

namespace lumaket::bench {

// Two to six words, the first capitalised.
std::string make_title(Prng& prng, const Vocabulary& vocabulary);

// Sentences of word-like text, 20 to 2,000 characters before the template
// variables are added (log-uniform: mostly short, a long tail), with
// {{date}}, {{date:FORMAT}}, {{cursor}}, {{clipboard}}, {{list:NAME}} (NAME
// usually one of `choice_lists`), {{pickdate:LABEL}} and now and then a
// malformed variable sprinkled in at word boundaries.
std::string make_phrase(Prng& prng, const Vocabulary& vocabulary,
                        std::span<const ChoiceListShape> choice_lists);

// Plain sentences of about `length` characters, without variables.
std::string make_sentences(Prng& prng, const Vocabulary& vocabulary, std::size_t length);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_GEN_PHRASE_MAKER_H_
