#ifndef LUMAKET_CORE_TEMPLATES_RENDER_H_
#define LUMAKET_CORE_TEMPLATES_RENDER_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "core/templates/dates.h"
#include "core/templates/fill_ins.h"
#include "core/templates/tokens.h"

namespace lumaket::templates {

struct RenderedPhrase {
  std::string text;
  // Characters (Unicode scalar values) after the first {{cursor}}; none
  // without one.
  std::optional<std::size_t> cursor_offset_from_end;
  // The output contains "{{clipboard}}" anywhere.
  bool clipboard_left = false;
};

// Writes out `tokens` with dates and answers filled in; unanswered fill-ins,
// the clipboard and malformed variables stay as written. Pure; cannot fail.
RenderedPhrase render_phrase(std::span<const TemplateToken> tokens,
                             CalendarDate today, const FillInAnswers& answers);

}  // namespace lumaket::templates

#endif  // LUMAKET_CORE_TEMPLATES_RENDER_H_
