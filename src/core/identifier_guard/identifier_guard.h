#ifndef LUMAKET_CORE_IDENTIFIER_GUARD_IDENTIFIER_GUARD_H_
#define LUMAKET_CORE_IDENTIFIER_GUARD_IDENTIFIER_GUARD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// Finds text that looks like a patient identifier before it is saved.
namespace lumaket::identifier_guard {

enum class IdentifierKind { SocialSecurityNumber, DateOfBirth, MedicalRecordNumber };

struct IdentifierFinding {
  std::size_t start = 0;  // byte offset of the match
  std::size_t end = 0;    // one past its last byte
  std::size_t line = 1;   // 1 + line feeds before start
  IdentifierKind kind = IdentifierKind::SocialSecurityNumber;

  bool operator==(const IdentifierFinding&) const = default;
};

// One entry of the pattern set: the pattern's source text and the kind of
// identifier its matches report.
struct IdentifierPattern {
  IdentifierKind kind;
  std::string_view source;
};

// The pattern set, in scan order. The texts are fixed; they are exposed so
// that tests can pin them.
std::span<const IdentifierPattern> identifier_patterns();

// The findings in `text`, ascending by start; of overlapping matches only the
// earliest (at one start, the longest) is kept. The patterns are compiled
// once per process, on first use, safely under concurrent first use; a
// pattern that does not compile stops the process with "identifier pattern
// compiles" (a programming error, as the patterns are constants).
//
// The work grows linearly with the length of `text`, and the engine's limits
// grow with it, so every pattern scans the whole of any text. Fails only if
// the engine reports an error all the same (or cannot get the memory to
// start): the error names the pattern and its kind, with the engine's own
// message as the cause ("identifier pattern 3 (date of birth) failed: match
// limit exceeded"). A caller must then treat the text as unchecked, never as
// clean.
//
// \d, \s and \b are Unicode-aware. A Social Security match is judged by all
// of its Unicode decimal digits (Arabic-Indic, full-width, ...) read as their
// values; a match with fewer than nine digits is kept. Text that is not valid
// UTF-8 is scanned with each invalid byte read as '?', so offsets and lines
// still refer to `text` byte for byte.
Result<std::vector<IdentifierFinding>> find_identifiers(std::string_view text);

// For tests only: caps the engine's match limit at `cap` steps for every
// later scan in this process, so that a test can make find_identifiers fail;
// 0 (the initial state) removes the cap. Production code never calls it.
void set_match_limit_cap_for_testing(std::uint32_t cap);

// "Not saved: the <field> has what looks like <kind words> on line <n>[ and
// <k> more]. Remove it or use a made-up example." `findings` must not be
// empty; the sentence names the first of them.
std::string identifier_message(std::string_view field,
                               const std::vector<IdentifierFinding>& findings);

}  // namespace lumaket::identifier_guard

#endif  // LUMAKET_CORE_IDENTIFIER_GUARD_IDENTIFIER_GUARD_H_
