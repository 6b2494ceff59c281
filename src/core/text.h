#ifndef LUMAKET_CORE_TEXT_H_
#define LUMAKET_CORE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text rules shared by every layer. All text is UTF-8; a "character" is one
// Unicode scalar value.
namespace lumaket {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// How a decoder treats the three-byte forms of U+D800 to U+DFFF.
enum class Surrogates {
  Invalid,  // UTF-8: ill-formed like any other bad sequence
  Decoded,  // WTF-8, which carries Windows names that hold lone surrogates:
            // each decodes to its own code point
};

// Decodes the UTF-8 sequence at `pos` and advances `pos` past it. An invalid
// or truncated sequence (overlong forms, values above U+10FFFF and, unless
// `surrogates` says otherwise, encoded surrogates) yields U+FFFD and advances
// by one byte, so a scan over any bytes always ends.
char32_t next_char(std::string_view text, std::size_t& pos,
                   Surrogates surrogates = Surrogates::Invalid);

// Removes White_Space characters from both ends.
std::string_view trim(std::string_view text);

// The pieces of `text` between runs of White_Space; empty pieces are dropped.
// At most the first `max_words` of them: the scan stops there.
std::vector<std::string_view> split_words(std::string_view text,
                                          std::size_t max_words = SIZE_MAX);

// split_words(text).size(), without holding the words.
std::size_t count_words(std::string_view text);

// `c` with A-Z lowered and every other byte kept: the one ASCII fold, which
// SQLite's NOCASE and LIKE apply too. Branch-free, so that a loop over a
// text lowers many letters per instruction.
constexpr char ascii_lowered(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
}

// Equal length in bytes, A-Z equal to a-z, every other byte identical.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` with A-Z lowered and every other byte kept: ascii_iequals(a, b)
// exactly when ascii_lower(a) == ascii_lower(b), so it serves as a lookup key.
std::string ascii_lower(std::string_view text);

// The full Unicode lowercase mapping (root locale). Invalid UTF-8 is replaced
// by U+FFFD first. ICU running out of memory is std::bad_alloc, like any
// allocation here.
std::string unicode_lower(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `text` with each invalid UTF-8 part replaced by U+FFFD; how paths and
// arguments are shown to people.
std::string shown(std::string_view text);

// Number of Unicode scalar values (invalid bytes count one each).
std::size_t count_chars(std::string_view text);

// The byte length of the first `n` characters of `text` (all of it when it
// has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t n);

// Appends the UTF-8 form of `c`; a surrogate code point gets its three-byte
// form, which is WTF-8 and not valid UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace lumaket

#endif  // LUMAKET_CORE_TEXT_H_
