// Work in progress: placeholder so that the tree links.
#include "core/templates/render.h"

namespace lumaket::templates {
RenderedPhrase render_phrase(std::span<const TemplateToken>, CalendarDate, const FillInAnswers&) { return {}; }
}  // namespace lumaket::templates
