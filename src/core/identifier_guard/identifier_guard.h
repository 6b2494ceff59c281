#ifndef LUMAKET_CORE_IDENTIFIER_GUARD_IDENTIFIER_GUARD_H_
#define LUMAKET_CORE_IDENTIFIER_GUARD_IDENTIFIER_GUARD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The findings in `text`, ascending by start; of overlapping matches only the
// earliest (at one start, the longest) is kept. Never fails. The patterns are
// compiled once per process, on first use, safely under concurrent first use.
std::vector<IdentifierFinding> find_identifiers(std::string_view text);

// "Not saved: the <field> has what looks like <kind words> on line <n>[ and
// <k> more]. Remove it or use a made-up example." `findings` must not be
// empty; the sentence names the first of them.
std::string identifier_message(std::string_view field,
                               const std::vector<IdentifierFinding>& findings);

}  // namespace lumaket::identifier_guard

#endif  // LUMAKET_CORE_IDENTIFIER_GUARD_IDENTIFIER_GUARD_H_
