// Any phrase: the tokens cover it exactly (their raw views concatenate to
// the phrase, no empty or adjacent text tokens), and rendering never fails.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/templates/fill_ins.h"
#include "core/templates/render.h"
#include "core/templates/tokens.h"

using namespace lumaket::templates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string phrase(reinterpret_cast<const char*>(data), size);
  // The tokens hold views into phrase, so phrase must stay alive and unchanged until rendering is
  // done.
  const auto tokens = parse_template(phrase);
  std::size_t offset = 0;
  bool previous_text = false;
  for (const TemplateToken& token : tokens) {
    // Comparing addresses, not characters, proves each raw view sits in phrase exactly where the
    // previous one ended; a gap, an overlap or a copied string aborts.
    if (token.raw.data() != phrase.data() + offset) std::abort();
    offset += token.raw.size();
    const bool is_text = token.kind == TokenKind::Text;
    if (is_text && (token.raw.empty() || previous_text)) std::abort();
    previous_text = is_text;
  }
  // The loop alone would accept tokens that stop early, so the total length must also reach the
  // end of phrase.
  if (offset != phrase.size()) std::abort();

  const auto fill_ins = collect_fill_ins(tokens);
  FillInAnswers answers;
  for (const FillIn& fill_in : fill_ins) {
    if (fill_in.kind == FillInKind::List) {
      // Each list is answered with its own label, stored under the key fill_in_key makes of it.
      answers.lists[fill_in_key(fill_in.label)] = fill_in.label;
    } else {
      answers.dates[fill_in_key(fill_in.label)] =
          std::chrono::year_month_day(std::chrono::year(2024) / 3 / 5);
    }
  }
  const auto today = std::chrono::year_month_day(std::chrono::year(2024) / 2 / 29);
  const RenderedPhrase rendered = render_phrase(tokens, today, answers);
  // Checked both ways: the flag must be set exactly when the marker still stands in the text.
  if (rendered.clipboard_left != (rendered.text.find("{{clipboard}}") != std::string::npos)) {
    std::abort();
  }
  return 0;
}
