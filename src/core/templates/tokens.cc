#include "core/templates/tokens.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "core/text.h"

namespace lumaket::templates {
namespace {

constexpr std::size_t NONE = std::string_view::npos;

constexpr std::array<std::pair<std::string_view, DateFormat>, 6> FORMAT_NAMES = {{
    {"mm/dd/yyyy", DateFormat::MmDdYyyy},
    {"yyyy-mm-dd", DateFormat::YyyyMmDd},
    {"dd/mm/yyyy", DateFormat::DdMmYyyy},
    {"month d, yyyy", DateFormat::MonthDYyyy},
    {"mon d, yyyy", DateFormat::MonDYyyy},
    {"weekday, month d, yyyy", DateFormat::WeekdayMonthDYyyy},
}};

// The position just past the White_Space characters that start text[pos..].
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return pos;
}

// Finds `needle` in the phrase and remembers the answer. Every "{{" before
// one "}}" shares that "}}", so asking again from a later position reuses the
// last search instead of rescanning: a phrase full of unclosed "{{" costs one
// pass, not one pass per "{{". Positions asked for never decrease.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle)
      : text_(text), needle_(needle) {}

  // The first occurrence that begins at or after `from`, or NONE.
  std::size_t find(std::size_t from) {
    // No occurrence begins in [searched_from_, found_), so for any `from` in
    // that range the answer is still found_ (NONE included).
    if (from >= searched_from_ && from <= found_) return found_;
    searched_from_ = from;
    found_ = text_.find(needle_, from);
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t searched_from_ = std::numeric_limits<std::size_t>::max();
  std::size_t found_ = NONE;
};

struct Scanner {
  std::string_view phrase;
  ForwardFinder closes{phrase, "}}"};
  ForwardFinder bars{phrase, "|"};
};

TemplateToken variable(TokenKind kind, std::string_view raw,
                       std::string_view text = {},
                       std::optional<DateFormat> format = std::nullopt) {
  return TemplateToken{kind, text, raw, format};
}

// {{pickdate:ARG}} where ARG runs from `arg_begin` to `arg_end` (phrase
// positions). The format is checked before the label is trimmed: a failed
// format costs only the bytes of a format name, and a long label is trimmed
// only when the variable is accepted and its bytes are consumed.
std::optional<TemplateToken> pickdate(Scanner& scan, std::string_view raw,
                                      std::size_t arg_begin,
                                      std::size_t arg_end) {
  const std::string_view phrase = scan.phrase;
  const std::size_t bar = scan.bars.find(arg_begin);
  if (bar == NONE || bar >= arg_end) {
    const std::string_view label =
        trim(phrase.substr(arg_begin, arg_end - arg_begin));
    if (label.empty()) return std::nullopt;
    return variable(TokenKind::PickDate, raw, label, DateFormat::MmDdYyyy);
  }
  const auto format = parse_date_format(phrase.substr(bar + 1, arg_end - bar - 1));
  if (!format) return std::nullopt;
  const std::string_view label = trim(phrase.substr(arg_begin, bar - arg_begin));
  if (label.empty()) return std::nullopt;
  return variable(TokenKind::PickDate, raw, label, format);
}

// The token for the candidate phrase[open, close + 2), or none when it is not
// a variable. Names are compared byte for byte; the inner text is not
// trimmed.
std::optional<TemplateToken> classify(Scanner& scan, std::size_t open,
                                      std::size_t close) {
  const std::string_view raw = scan.phrase.substr(open, close + 2 - open);
  const std::string_view inner = raw.substr(2, raw.size() - 4);
  if (inner == "clipboard") return variable(TokenKind::Clipboard, raw);
  if (inner == "cursor") return variable(TokenKind::Cursor, raw);
  if (inner == "date") return variable(TokenKind::Date, raw);
  // None of the prefixes holds a colon, so "the text before the first colon
  // is the prefix" is the same as "the inner text starts with prefix:".
  if (inner.starts_with("date:")) {
    const auto format = parse_date_format(inner.substr(5));
    if (!format) return std::nullopt;
    return variable(TokenKind::Date, raw, {}, format);
  }
  if (inner.starts_with("list:")) {
    const std::string_view name = trim(inner.substr(5));
    if (name.empty()) return std::nullopt;
    return variable(TokenKind::List, raw, name);
  }
  if (inner.starts_with("pickdate:")) {
    return pickdate(scan, raw, open + 2 + 9, close);
  }
  return std::nullopt;
}

}  // namespace

std::vector<TemplateToken> parse_template(std::string_view phrase) {
  std::vector<TemplateToken> tokens;
  Scanner scan{phrase};
  std::size_t p = 0;  // scan position
  std::size_t t = 0;  // start of literal text not yet emitted
  // "{" is ASCII and never occurs inside a multi-byte UTF-8 sequence, so
  // jumping straight to the next "{{" lands on a character boundary and
  // passes over the same characters a one-by-one scan would.
  while ((p = phrase.find("{{", p)) != NONE) {
    const std::size_t close = scan.closes.find(p + 2);
    if (close == NONE) break;  // no later "{{" can be closed either
    std::optional<TemplateToken> token = classify(scan, p, close);
    if (!token) {
      // Past the first "{" only: the second may open a real variable.
      ++p;
      continue;
    }
    if (t < p) tokens.push_back({TokenKind::Text, phrase.substr(t, p - t),
                                 phrase.substr(t, p - t), std::nullopt});
    tokens.push_back(*token);
    p = t = close + 2;
  }
  if (t < phrase.size()) {
    tokens.push_back({TokenKind::Text, phrase.substr(t), phrase.substr(t),
                      std::nullopt});
  }
  return tokens;
}

std::optional<DateFormat> parse_date_format(std::string_view text) {
  // Equivalent to comparing the trimmed text with each name: names neither
  // start nor end with White_Space. Checking the tail only after a name
  // matched keeps the cost to the blanks and the name, whatever follows.
  const std::size_t begin = skip_white_space(text, 0);
  const std::string_view rest = text.substr(begin);
  for (const auto& [name, format] : FORMAT_NAMES) {
    if (rest.size() < name.size()) continue;
    if (!ascii_iequals(rest.substr(0, name.size()), name)) continue;
    if (skip_white_space(rest, name.size()) == rest.size()) return format;
  }
  return std::nullopt;
}

}  // namespace lumaket::templates
