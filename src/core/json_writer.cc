#include "core/json_writer.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace lumaket {
namespace {

using nlohmann::json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Writes `value` with the fewest significant digits that read back as the
// same double. Whole numbers below 1e16 are written in full with ".0" (that
// covers every integer a double holds exactly, up to 2^53); small fractions
// down to 1e-5 are written with leading zeros; anything else takes an
// exponent without "+" or padding ("1e16", "1.5e-7"), which is shorter.
void append_double(std::string& out, double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));  // "-d.ddde+XX"
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  if (exponent >= 0 && exponent < 16) {
    const std::size_t point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= point) {
      out += digits;
      out.append(point - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, point);
      out += '.';
      out.append(digits, point);
    }
  } else if (exponent >= -5 && exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
}

// The library's float output reads back exactly but is not always the
// shortest, and its exponents carry "+" and a padding zero ("1e-05"). Every
// number token holding a fraction or exponent (which is how the library marks
// a float) is therefore written again; strings are copied untouched, so
// digits inside text are never altered.
std::string rewrite_floats(std::string_view dumped) {
  std::string out;
  out.reserve(dumped.size());
  std::size_t i = 0;
  while (i < dumped.size()) {
    const char c = dumped[i];
    std::size_t end = i + 1;
    if (c == '"') {
      while (dumped[end] != '"') end += dumped[end] == '\\' ? 2 : 1;
      ++end;
    } else if (c == '-' || is_digit(c)) {
      while (end < dumped.size() && is_number_char(dumped[end])) ++end;
      const std::string_view token = dumped.substr(i, end - i);
      double value = 0;
      if (token.find_first_of(".eE") != token.npos &&
          std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc()) {
        append_double(out, value);
        i = end;
        continue;
      }
    }
    out.append(dumped.substr(i, end - i));
    i = end;
  }
  return out;
}

bool contains_float(const json& value) {
  if (value.is_number_float()) return true;
  if (!value.is_structured()) return false;
  for (const json& member : value) {
    if (contains_float(member)) return true;
  }
  return false;
}

std::string write(const json& value, int indent) {
  // The replace handler makes dump total: invalid UTF-8 becomes U+FFFD
  // instead of an exception.
  std::string dumped = value.dump(indent, ' ', false, json::error_handler_t::replace);
  // Replies almost never hold a double; only those pay for the second pass.
  if (!contains_float(value)) return dumped;
  return rewrite_floats(dumped);
}

// The escape of one byte of valid UTF-8 as write_compact writes it, or
// empty when the byte stands for itself.
std::string_view escape_of(unsigned char c, char (&buffer)[6]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (c >= 0x20) return {};
  static constexpr char HEX[] = "0123456789abcdef";
  buffer[0] = '\\';
  buffer[1] = 'u';
  buffer[2] = '0';
  buffer[3] = '0';
  buffer[4] = HEX[c >> 4];
  buffer[5] = HEX[c & 0xF];
  return std::string_view(buffer, 6);
}

}  // namespace

void write_escaped(TextSink& out, std::string_view text, int times) {
  if (times <= 0) {
    out.write(text);
    return;
  }
  // Runs of bytes that stand for themselves go out as they are; bytes of
  // non-ASCII characters always do.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char buffer[6];
    const std::string_view escaped = escape_of(static_cast<unsigned char>(text[i]), buffer);
    if (escaped.empty()) continue;
    write_escaped(out, text.substr(run, i - run), times - 1);
    write_escaped(out, escaped, times - 1);
    run = i + 1;
  }
  write_escaped(out, text.substr(run), times - 1);
}

std::string write_compact(const nlohmann::json& value) { return write(value, -1); }

std::string write_indented(const nlohmann::json& value) { return write(value, 2); }

}  // namespace lumaket
