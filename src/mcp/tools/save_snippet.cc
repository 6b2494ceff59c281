#include <span>

#include "core/storage/save.h"
#include "core/text.h"
#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
namespace {

// What the assistant's arguments are laid over: the stored snippet for an
// update, the defaults of a new snippet for a create (which has no phrase).
struct SaveBase {
  storage::SaveRequest request;
  std::optional<std::string> phrase;
};

// The server understands only text bindings; bindings of other kinds belong
// to the desktop application. So an update that leaves the binding out keeps
// the first enabled text binding, never the value of another kind's binding
// that the resolver may report as the snippet's binding.
std::string kept_text_binding(std::span<const storage::Binding> bindings) {
  for (const storage::Binding& binding : bindings) {
    if (binding.enabled && binding.kind == storage::TEXT_BINDING_KIND) return binding.value;
  }
  return "";
}

std::expected<SaveBase, ToolError> read_base(storage::SnippetLibrary& library,
                                             const nlohmann::json& arguments) {
  auto id = optional_text_argument(arguments, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  SaveBase base;
  if (!*id) return base;
  auto resolved = resolve_snippet_ref(library, arguments);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  storage::Snippet& snippet = resolved->snippet;
  base.request.id = snippet.id;
  base.request.title = std::move(snippet.title);
  base.request.category = std::move(snippet.category);
  base.request.binding = kept_text_binding(resolved->bindings);
  base.request.enabled = snippet.enabled;
  base.request.favorite = snippet.favorite;
  base.phrase = std::move(snippet.replacement);
  return base;
}

std::expected<void, ToolError> take_text(const nlohmann::json& arguments,
                                         std::string_view key, std::string& field) {
  auto value = optional_text_argument(arguments, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value) field = std::move(**value);
  return {};
}

std::expected<void, ToolError> take_flag(const nlohmann::json& arguments,
                                         std::string_view key, bool& field) {
  auto value = optional_flag_argument(arguments, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value) field = **value;
  return {};
}

// Lays the arguments over the base in their fixed reading order, so the
// first malformed argument in that order is the one reported.
std::expected<storage::SaveRequest, ToolError> read_request(
    SaveBase base, const nlohmann::json& arguments) {
  auto phrase = optional_text_argument(arguments, "phrase");
  if (!phrase) return std::unexpected(std::move(phrase.error()));
  if (*phrase) base.phrase = std::move(**phrase);
  if (!base.phrase) return std::unexpected(ToolError{"phrase is required for a new snippet"});
  storage::SaveRequest& request = base.request;
  request.phrase = std::move(*base.phrase);
  for (auto [key, field] : {std::pair{"title", &request.title},
                            std::pair{"category", &request.category},
                            std::pair{"binding", &request.binding}}) {
    if (auto taken = take_text(arguments, key, *field); !taken)
      return std::unexpected(std::move(taken.error()));
  }
  for (auto [key, field] : {std::pair{"enabled", &request.enabled},
                            std::pair{"favorite", &request.favorite}}) {
    if (auto taken = take_flag(arguments, key, *field); !taken)
      return std::unexpected(std::move(taken.error()));
  }
  return std::move(request);
}

}  // namespace

ToolOutcome save_snippet(storage::SnippetLibrary& library, const nlohmann::json& arguments) {
  auto base = read_base(library, arguments);
  if (!base) return std::unexpected(std::move(base.error()));
  const bool created = !base->request.id;
  auto request = read_request(std::move(*base), arguments);
  if (!request) return std::unexpected(std::move(request.error()));

  // Clinical snippets are hidden from assistants, so letting one save into
  // that category would let it write what it may never read back.
  if (is_clinical_category(request->category)) {
    return std::unexpected(ToolError{std::string(trim(request->category)) +
                                     " snippets are kept away from assistants; "
                                     "choose another category"});
  }
  auto saved = library.save(*request);
  if (!saved) return std::unexpected(ToolError{storage::save_error_message(saved.error())});

  const std::string_view binding = trim(request->binding);
  nlohmann::json snippet = snippet_summary(
      *saved, binding.empty() ? std::nullopt : std::optional<std::string>(binding));
  snippet["phrase"] = saved->replacement;
  nlohmann::json result = nlohmann::json::object();
  result["created"] = created;
  result["snippet"] = std::move(snippet);
  return result;
}

}  // namespace lumaket::mcp
