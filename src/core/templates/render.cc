#include "core/templates/render.h"

#include "core/text.h"

namespace lumaket::templates {
namespace {

constexpr std::string_view CLIPBOARD = "{{clipboard}}";

// What one token puts into the output. Answers and dates are plain text:
// nothing written here is tokenized again.
std::string_view piece(const TemplateToken& token, CalendarDate today,
                       const FillInAnswers& answers, std::string& scratch) {
  switch (token.kind) {
    case TokenKind::Text:
      return token.text;
    case TokenKind::Date:
      scratch = format_date(today, token.format.value_or(DateFormat::MmDdYyyy));
      return scratch;
    case TokenKind::Clipboard:
      return CLIPBOARD;  // the clipboard is never read
    case TokenKind::Cursor:
      return {};
    case TokenKind::List: {
      const auto answer = answers.lists.find(fill_in_key(token.text));
      if (answer == answers.lists.end()) return token.raw;
      return answer->second;
    }
    case TokenKind::PickDate: {
      const auto answer = answers.dates.find(fill_in_key(token.text));
      if (answer == answers.dates.end()) return token.raw;
      scratch = format_date(answer->second,
                            token.format.value_or(DateFormat::MmDdYyyy));
      return scratch;
    }
  }
  return token.raw;
}

}  // namespace

RenderedPhrase render_phrase(std::span<const TemplateToken> tokens,
                             CalendarDate today, const FillInAnswers& answers) {
  RenderedPhrase out;
  // The output is usually close to the phrase in length.
  std::size_t phrase_bytes = 0;
  for (const TemplateToken& token : tokens) phrase_bytes += token.raw.size();
  out.text.reserve(phrase_bytes);

  std::size_t chars = 0;
  std::optional<std::size_t> cursor;
  std::string scratch;
  for (const TemplateToken& token : tokens) {
    if (token.kind == TokenKind::Cursor && !cursor) cursor = chars;
    const std::string_view text = piece(token, today, answers, scratch);
    out.text += text;
    chars += count_chars(text);
  }
  if (cursor) out.cursor_offset_from_end = chars - *cursor;
  // Searched in the output, not the tokens: an answer or literal text around
  // malformed braces can leave the sequence too.
  out.clipboard_left = out.text.find(CLIPBOARD) != std::string::npos;
  return out;
}

}  // namespace lumaket::templates
