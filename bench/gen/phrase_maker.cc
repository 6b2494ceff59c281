/*
 * Builds titles, plain text and template phrases from the caller's Prng and Vocabulary. For a
 * phrase, a target length is drawn first, whole sentences are appended until it is reached, and
 * the excess is cut back; then the variables are chosen and inserted one after another at word
 * starts. The Prng carries the state from call to call, so adding, dropping or reordering a draw
 * changes the text that follows for the same seed.
 */
#include "gen/phrase_maker.h"

#include <string_view>
#include <vector>

namespace lumaket::bench {
namespace {

constexpr std::size_t SHORTEST_PHRASE = 20;
constexpr std::size_t LONGEST_PHRASE = 2000;

// Changes ASCII letters alone, so a word such as "über" keeps its small first letter and its UTF-8
// bytes stay whole. An offset past the end is ignored.
void capitalise_at(std::string& text, std::size_t at) {
  if (at < text.size() && text[at] >= 'a' && text[at] <= 'z') {
    text[at] = static_cast<char>(text[at] - 'a' + 'A');
  }
}

void append_sentence(Prng& prng, const Vocabulary& vocabulary, std::string& out) {
  const std::size_t start = out.size();
  const std::uint64_t words = prng.between(4, 18);
  for (std::uint64_t i = 0; i < words; ++i) {
    if (i > 0) out += prng.chance(0.06) ? ", " : " ";
    out += vocabulary.word(prng);
  }
  capitalise_at(out, start);
  // One draw serves both tests, which gives 80% full stops, 13% question marks and 7% exclamation
  // marks: 0.85 ends in "?".
  const double end = prng.unit();
  out += end < 0.8 ? "." : end < 0.93 ? "?" : "!";
}

// The offsets just after each blank: the places where a variable may go
// without splitting a word.
std::vector<std::size_t> word_starts(const std::string& text) {
  // Offset 0 keeps the result non-empty even for empty text; make_phrase relies on that when it
  // takes size() - 1.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

std::string list_variable(Prng& prng, std::span<const ChoiceListShape> lists) {
  if (prng.chance(0.05)) return "{{list:Unknown list}}";
  // `lists` must not be empty, or size() - 1 wraps to a huge upper bound.
  std::string name = lists[prng.between(0, lists.size() - 1)].name;
  // Fill-in names match their list ignoring case; real phrases vary it.
  if (prng.chance(0.15)) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return "{{list:" + name + "}}";
}

std::string pickdate_variable(Prng& prng) {
  const auto labels = date_labels();
  std::string v = "{{pickdate:" + std::string(labels[prng.between(0, labels.size() - 1)]);
  if (prng.chance(0.5)) {
    const auto formats = date_format_names();
    v += "|" + std::string(formats[prng.between(0, formats.size() - 1)]);
  }
  return v + "}}";
}

std::string malformed_variable(Prng& prng) {
  switch (prng.between(0, 3)) {
    case 0: return "{{date";
    case 1: return "{{ cursor }}";
    case 2: return "{{list:}}";
    default: return "{{unknown}}";
  }
}

std::vector<std::string> chosen_variables(Prng& prng, std::span<const ChoiceListShape> lists) {
  // The draws are independent, so a phrase may get no variable or several, up to eight when two
  // list fill-ins come up.
  std::vector<std::string> vars;
  if (prng.chance(0.15)) vars.emplace_back("{{date}}");
  if (prng.chance(0.10)) {
    const auto formats = date_format_names();
    vars.push_back("{{date:" + std::string(formats[prng.between(0, formats.size() - 1)]) + "}}");
  }
  if (prng.chance(0.20)) vars.emplace_back("{{cursor}}");
  if (prng.chance(0.08)) vars.emplace_back("{{clipboard}}");
  if (prng.chance(0.12)) {
    const std::uint64_t count = prng.between(1, 2);
    for (std::uint64_t i = 0; i < count; ++i) vars.push_back(list_variable(prng, lists));
  }
  if (prng.chance(0.06)) vars.push_back(pickdate_variable(prng));
  if (prng.chance(0.02)) vars.push_back(malformed_variable(prng));
  return vars;
}

}  // namespace

std::string make_title(Prng& prng, const Vocabulary& vocabulary) {
  std::string title;
  const std::uint64_t words = prng.between(2, 6);
  for (std::uint64_t i = 0; i < words; ++i) {
    if (i > 0) title += ' ';
    title += vocabulary.word(prng);
  }
  capitalise_at(title, 0);
  return title;
}

std::string make_sentences(Prng& prng, const Vocabulary& vocabulary, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += prng.chance(0.15) ? "\n\n" : prng.chance(0.03) ? " — " : " ";
    append_sentence(prng, vocabulary, text);
  }
  if (text.size() > length) {
    // Cut at a blank so no word (nor UTF-8 sequence) is split.
    const std::size_t cut = text.rfind(' ', length);
    // A cut below the minimum is refused and the text stays longer than asked: with length 20 and
    // the last blank at 17, the whole sentence remains. For the same reason a length under 20
    // never leads to a cut.
    if (cut != std::string::npos && cut >= SHORTEST_PHRASE) text.resize(cut);
  }
  return text;
}

std::string make_phrase(Prng& prng, const Vocabulary& vocabulary,
                        std::span<const ChoiceListShape> choice_lists) {
  const std::size_t length = prng.log_uniform(SHORTEST_PHRASE, LONGEST_PHRASE);
  std::string text = make_sentences(prng, vocabulary, length);
  for (const std::string& variable : chosen_variables(prng, choice_lists)) {
    // Recomputed on each pass because the previous insertion shifted the offsets.
    const std::vector<std::size_t> starts = word_starts(text);
    const std::size_t at = starts[prng.between(0, starts.size() - 1)];
    text.insert(at, variable + " ");
  }
  return text;
}

}  // namespace lumaket::bench
