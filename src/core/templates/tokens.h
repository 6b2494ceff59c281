#ifndef LUMAKET_CORE_TEMPLATES_TOKENS_H_
#define LUMAKET_CORE_TEMPLATES_TOKENS_H_

#include <optional>
#include <string_view>
#include <vector>

namespace lumaket::templates {

enum class DateFormat {
  MmDdYyyy,           // "mm/dd/yyyy", the default
  YyyyMmDd,           // "yyyy-mm-dd"
  DdMmYyyy,           // "dd/mm/yyyy"
  MonthDYyyy,         // "month d, yyyy"
  MonDYyyy,           // "mon d, yyyy"
  WeekdayMonthDYyyy,  // "weekday, month d, yyyy"
};

enum class TokenKind { Text, Date, Clipboard, Cursor, List, PickDate };

// One piece of a phrase. Every view points into the phrase the token was
// made from; the tokens must not outlive it.
struct TemplateToken {
  TokenKind kind = TokenKind::Text;
  // Text: the literal run (never empty). List: the trimmed NAME. PickDate:
  // the trimmed LABEL. Empty for the other kinds.
  std::string_view text;
  // List and PickDate: the variable exactly as written, braces included.
  // For every kind: the exact bytes of the phrase the token covers.
  std::string_view raw;
  // Date: the format or none. PickDate: always set.
  std::optional<DateFormat> format;

  bool operator==(const TemplateToken&) const = default;
};

// Splits `phrase` in one forward scan. Never fails: anything that is not a
// well-formed variable is literal text. The raw views of the tokens, in
// order, reproduce the phrase byte for byte; Text tokens are never empty
// and never adjacent.
std::vector<TemplateToken> parse_template(std::string_view phrase);

// The format named by `text` (trimmed, ASCII case ignored), or none.
std::optional<DateFormat> parse_date_format(std::string_view text);

}  // namespace lumaket::templates

#endif  // LUMAKET_CORE_TEMPLATES_TOKENS_H_
