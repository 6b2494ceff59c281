#include "core/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/json_tree.h"
#include "core/text.h"

namespace lumaket {
namespace {

using nlohmann::json;

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes a string can hold as they are: no quotation mark, backslash, control
// or start of a multi-byte sequence.
bool is_plain_string_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when the magnitude of the well-formed JSON number `token` is below
// one. Only asked about numbers a double cannot hold, to tell an underflow
// (read as zero) from an overflow (a fault). The exponent saturates, so no
// exponent text, however long, overflows the arithmetic.
bool magnitude_below_one(std::string_view token) {
  std::size_t i = token.front() == '-' ? 1 : 0;
  const std::size_t int_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  const std::string_view int_digits = token.substr(int_start, i - int_start);
  std::string_view frac_digits;
  if (i < token.size() && token[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < token.size() && is_digit(token[i])) ++i;
    frac_digits = token.substr(frac_start, i - frac_start);
  }
  // The power of ten of the leading non-zero digit.
  std::int64_t lead;
  if (const auto nz = int_digits.find_first_not_of('0'); nz != int_digits.npos) {
    lead = static_cast<std::int64_t>(int_digits.size() - nz) - 1;
  } else if (const auto fz = frac_digits.find_first_not_of('0'); fz != frac_digits.npos) {
    lead = -static_cast<std::int64_t>(fz) - 1;
  } else {
    return true;  // zero
  }
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  if (i < token.size()) {  // 'e' or 'E'
    ++i;
    if (token[i] == '+' || token[i] == '-') negative_exponent = token[i++] == '-';
    for (; i < token.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (token[i] - '0'), INT64_C(1) << 50);
  }
  return lead + (negative_exponent ? -exponent : exponent) < 0;
}

// Recursive descent. Depth is checked before any bracket is entered, so the
// recursion never goes deeper than the nesting limit, whatever the input.
//
// `index_` counts the bytes consumed. A fault seen by peeking at the next byte
// counts that byte as read; a fault seen after consuming reports where
// consuming stopped. Clients rely on the exact columns this yields.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<json> document() {
    auto result = value(0);
    if (!result) return result;
    JsonTree tree(std::move(*result));
    skip_blanks();
    if (!at_end()) return peek_fault("trailing characters");
    return tree.take();
  }

 private:
  bool at_end() const { return index_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[index_]); }
  unsigned char take() { return static_cast<unsigned char>(text_[index_++]); }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++index_;
  }
  void skip_digits() {
    while (!at_end() && is_digit(peek())) ++index_;
  }

  std::unexpected<Error> peek_fault(std::string_view description) const {
    return fault_at(at_end() ? text_.size() : index_ + 1, description);
  }
  std::unexpected<Error> consumed_fault(std::string_view description) const {
    return fault_at(index_, description);
  }
  std::unexpected<Error> fault_at(std::size_t position, std::string_view description) const;

  Result<json> value(int depth);
  Result<json> literal(std::string_view word, json result);
  Result<json> number();
  Result<void> exponent(std::string_view mantissa);
  Result<void> expect_digit();
  Result<json> number_value(std::string_view token, bool negative, bool integral) const;
  Result<std::string> string();
  Result<void> escape(std::string& out);
  Result<void> unicode_escape(std::string& out);
  Result<char32_t> hex_quad();
  Result<json> array(int depth);
  Result<json> object(int depth);
  Result<bool> after_member();

  std::string_view text_;
  std::size_t index_ = 0;
};

std::unexpected<Error> Reader::fault_at(std::size_t position,
                                        std::string_view description) const {
  const std::string_view before = text_.substr(0, position);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == before.npos ? 0 : last_lf + 1;
  return fail(std::string(description) + " at line " + std::to_string(lines + 1) +
              " column " + std::to_string(position - line_start));
}

// `depth` is the number of arrays and objects around the value.
Result<json> Reader::value(int depth) {
  skip_blanks();
  if (at_end()) return peek_fault("EOF while parsing a value");
  const unsigned char c = peek();
  switch (c) {
    case '[':
    case '{':
      if (depth >= JSON_NESTING_LIMIT) return peek_fault("recursion limit exceeded");
      ++index_;
      return c == '[' ? array(depth + 1) : object(depth + 1);
    case '"': {
      ++index_;
      auto text = string();
      if (!text) return std::unexpected(std::move(text.error()));
      return json(std::move(*text));
    }
    case 't':
      return literal("true", json(true));
    case 'f':
      return literal("false", json(false));
    case 'n':
      return literal("null", json(nullptr));
    default:
      if (c == '-' || is_digit(c)) return number();
      return peek_fault("expected value");
  }
}

Result<json> Reader::literal(std::string_view word, json result) {
  ++index_;  // the first letter, already matched
  for (const char expected : word.substr(1)) {
    if (at_end()) return consumed_fault("EOF while parsing a value");
    if (take() != static_cast<unsigned char>(expected)) return consumed_fault("expected ident");
  }
  return result;
}

Result<json> Reader::number() {
  const std::size_t start = index_;
  const bool negative = peek() == '-';
  if (negative) {
    ++index_;
    if (at_end()) return consumed_fault("EOF while parsing a value");
    if (!is_digit(peek())) {
      ++index_;
      return consumed_fault("invalid number");
    }
  }
  if (take() == '0') {
    if (!at_end() && is_digit(peek())) return peek_fault("invalid number");
  } else {
    skip_digits();
  }
  bool integral = true;
  if (!at_end() && peek() == '.') {
    ++index_;
    integral = false;
    if (auto digit = expect_digit(); !digit) return std::unexpected(std::move(digit.error()));
    skip_digits();
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    const std::string_view mantissa = text_.substr(start, index_ - start);
    ++index_;
    integral = false;
    if (auto read = exponent(mantissa); !read) return std::unexpected(std::move(read.error()));
  }
  return number_value(text_.substr(start, index_ - start), negative, integral);
}

// The exponent after a consumed "e" or "E" of a number whose text so far is
// `mantissa`. An exponent is read as a signed 32-bit value. One that grows
// past that range while positive, with a mantissa that is not zero, is
// "number out of range" reported at the digit where it does so: no double
// holds such a number, and the client sees where reading gave up. A negative
// one, or any over a zero mantissa, only makes the value zero; the rest of
// its digits are consumed and number_value reads it.
Result<void> Reader::exponent(std::string_view mantissa) {
  bool negative = false;
  if (!at_end() && (peek() == '+' || peek() == '-')) negative = take() == '-';
  if (auto digit = expect_digit(); !digit) return digit;
  const bool zero_mantissa = mantissa.find_first_of("123456789") == mantissa.npos;
  std::int64_t value = 0;
  while (!at_end() && is_digit(peek())) {
    value = value * 10 + (take() - '0');
    if (value <= std::numeric_limits<std::int32_t>::max()) continue;
    if (!negative && !zero_mantissa) return consumed_fault("number out of range");
    skip_digits();
  }
  return {};
}

// A fraction or exponent needs at least one digit.
Result<void> Reader::expect_digit() {
  if (at_end()) return peek_fault("EOF while parsing a value");
  if (!is_digit(peek())) return peek_fault("invalid number");
  return {};
}

// Called with the whole number consumed, so a range fault points past it.
Result<json> Reader::number_value(std::string_view token, bool negative,
                                  bool integral) const {
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (integral && negative) {
    std::int64_t n = 0;
    // "-0" is no negative integer; only a double keeps its sign.
    if (std::from_chars(first, last, n).ec == std::errc() && n != 0) return json(n);
  } else if (integral) {
    std::uint64_t n = 0;
    if (std::from_chars(first, last, n).ec == std::errc()) return json(n);
  }
  double d = 0;
  const auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec == std::errc()) return json(d);
  // from_chars reports underflow and overflow alike.
  if (magnitude_below_one(token)) return json(negative ? -0.0 : 0.0);
  return consumed_fault("number out of range");
}

// Reads the rest of a string whose opening quotation mark is consumed.
Result<std::string> Reader::string() {
  std::string out;
  while (true) {
    const std::size_t run = index_;
    while (!at_end() && is_plain_string_byte(peek())) ++index_;
    out.append(text_.substr(run, index_ - run));
    if (at_end()) return consumed_fault("EOF while parsing a string");
    const unsigned char c = take();
    if (c == '"') return out;
    if (c == '\\') {
      if (auto ok = escape(out); !ok) return std::unexpected(std::move(ok.error()));
    } else if (c < 0x20) {
      return consumed_fault("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      // A valid multi-byte sequence is at least two bytes; next_char steps
      // over a single byte only when the sequence is invalid.
      std::size_t pos = index_ - 1;
      next_char(text_, pos);
      if (pos == index_) return consumed_fault("invalid unicode code point");
      out.append(text_.substr(index_ - 1, pos - (index_ - 1)));
      index_ = pos;
    }
  }
}

// Decodes the escape after a consumed backslash.
Result<void> Reader::escape(std::string& out) {
  if (at_end()) return consumed_fault("EOF while parsing a string");
  switch (take()) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': return unicode_escape(out);
    default: return consumed_fault("invalid escape");
  }
}

// A \u escape; a high surrogate must be followed at once by a \u escape of a
// low surrogate, and the pair stands for one character.
Result<void> Reader::unicode_escape(std::string& out) {
  auto first = hex_quad();
  if (!first) return std::unexpected(std::move(first.error()));
  char32_t c = *first;
  if (c >= 0xDC00 && c <= 0xDFFF) return consumed_fault("lone leading surrogate in hex escape");
  if (c >= 0xD800 && c <= 0xDBFF) {
    for (const unsigned char expected : {'\\', 'u'}) {
      if (at_end()) return consumed_fault("EOF while parsing a string");
      if (take() != expected) return consumed_fault("unexpected end of hex escape");
    }
    auto second = hex_quad();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF)
      return consumed_fault("lone leading surrogate in hex escape");
    c = 0x10000 + ((c - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(out, c);
  return {};
}

Result<char32_t> Reader::hex_quad() {
  if (text_.size() - index_ < 4) return fault_at(text_.size(), "EOF while parsing a string");
  char32_t c = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(take());
    if (digit < 0) return consumed_fault("invalid escape");
    c = (c << 4) | static_cast<char32_t>(digit);
  }
  return c;
}

// Reads the rest of an array whose "[" is consumed; `depth` is its level.
// What was read is held in JsonTrees until it is returned, so that a fault
// or a failed allocation halfway tears it down without allocating.
Result<json> Reader::array(int depth) {
  JsonTree result(json::array());
  skip_blanks();
  // Before the first element the list itself is unfinished; after a comma
  // it is the value that is missing (value() reports that).
  if (at_end()) return peek_fault("EOF while parsing a list");
  if (peek() == ']') {
    ++index_;
    return result.take();
  }
  while (true) {
    auto item = value(depth);
    if (!item) return item;
    JsonTree element(std::move(*item));
    result->push_back(nullptr);
    element.move_to(result->back());
    skip_blanks();
    if (at_end()) return peek_fault("EOF while parsing a list");
    const unsigned char c = peek();
    if (c == ']') {
      ++index_;
      return result.take();
    }
    if (c != ',') return peek_fault("expected `,` or `]`");
    ++index_;
    skip_blanks();
    if (!at_end() && peek() == ']') return peek_fault("trailing comma");
  }
}

// Reads the rest of an object whose "{" is consumed; `depth` is its level.
// A repeated key keeps its last value.
Result<json> Reader::object(int depth) {
  JsonTree result(json::object());
  skip_blanks();
  if (at_end()) return peek_fault("EOF while parsing an object");
  if (peek() == '}') {
    ++index_;
    return result.take();
  }
  if (peek() != '"') return peek_fault("key must be a string");
  while (true) {
    ++index_;  // the key's quotation mark
    auto key = string();
    if (!key) return std::unexpected(std::move(key.error()));
    skip_blanks();
    if (at_end()) return peek_fault("EOF while parsing an object");
    if (peek() != ':') return peek_fault("expected `:`");
    ++index_;
    auto member = value(depth);
    if (!member) return member;
    JsonTree element(std::move(*member));
    element.move_to((*result)[std::move(*key)]);  // a repeated key's value goes too
    auto ended = after_member();
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (*ended) return result.take();
  }
}

// After a member: true when the object has ended, false when the next key's
// quotation mark is next in the text.
Result<bool> Reader::after_member() {
  skip_blanks();
  if (at_end()) return peek_fault("EOF while parsing an object");
  const unsigned char c = peek();
  if (c == '}') {
    ++index_;
    return true;
  }
  if (c != ',') return peek_fault("expected `,` or `}`");
  ++index_;
  skip_blanks();
  if (at_end()) return peek_fault("EOF while parsing a value");
  if (peek() == '}') return peek_fault("trailing comma");
  if (peek() != '"') return peek_fault("key must be a string");
  return false;
}

}  // namespace

Result<nlohmann::json> read_json(std::string_view text) {
  return Reader(text).document();
}

}  // namespace lumaket
