#ifndef LUMAKET_CORE_JSON_WRITER_H_
#define LUMAKET_CORE_JSON_WRITER_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON as the server writes it: keys in ascending byte order, quotation mark
// and backslash escaped, \b \t \n \f \r for those controls and lower-case
// \u00xx for the other controls, everything else (U+007F and non-ASCII
// included) as raw UTF-8, no escaped solidus, doubles in their shortest
// round-trip form: whole numbers below 1e16 in full with ".0" ("100.0"),
// fractions down to 1e-5 with leading zeros ("0.00001"), others with a bare
// exponent ("1e16", "-2.5e-7"); NaN and infinities as null. Never throws;
// invalid UTF-8 in a string is written as U+FFFD.
namespace lumaket {

// One line, no spaces, no line feed at the end.
std::string write_compact(const nlohmann::json& value);

// Two-space indentation, "key": value, empty containers as {} and [], no
// line feed after the last bracket.
std::string write_indented(const nlohmann::json& value);

// Where text written piece by piece goes: a stream, or a string.
class TextSink {
 public:
  virtual void write(std::string_view text) = 0;

 protected:
  ~TextSink() = default;
};

// A TextSink that appends to a string.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view text) override { out_.append(text); }

 private:
  std::string& out_;
};

// What `write` writes to a TextSink, as one text.
template <typename Write>
std::string written_text(const Write& write) {
  std::string text;
  StringSink sink(text);
  write(sink);
  return text;
}

// Writes the inside of the JSON string that write_compact writes for
// `text`, without its quotation marks, escaped `times` times over (2: the
// string as it appears, escaped once more, inside a JSON string that holds
// JSON), to `out` in pieces. `text` must be valid UTF-8. Allocates nothing.
void write_escaped(TextSink& out, std::string_view text, int times);

}  // namespace lumaket

#endif  // LUMAKET_CORE_JSON_WRITER_H_
