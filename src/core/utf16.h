#ifndef LUMAKET_CORE_UTF16_H_
#define LUMAKET_CORE_UTF16_H_

#include <string>
#include <string_view>

// Conversions between UTF-16, in which Windows keeps file names and command
// lines, and the 8-bit text the rest of the program works with. Windows does
// not require its names to be valid UTF-16: a lone surrogate is a legal
// name character there, but not a Unicode scalar value.
namespace lumaket {

// Surrogate pairs become 4-byte UTF-8. A lone surrogate becomes its own
// 3-byte form (bytes ED A0..BF 80..BF), which is not valid UTF-8. So the
// result is valid UTF-8 exactly when `text` is valid UTF-16, shows each lone
// surrogate as U+FFFD through `shown`, and converts back unchanged with
// wtf8_to_utf16.
std::string utf16_to_wtf8(std::u16string_view text);

// Valid UTF-8, each lone surrogate replaced by one U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// The inverse of utf16_to_wtf8. Bytes that neither it nor UTF-8 produce
// become one U+FFFD each.
std::u16string wtf8_to_utf16(std::string_view text);

}  // namespace lumaket

#endif  // LUMAKET_CORE_UTF16_H_
