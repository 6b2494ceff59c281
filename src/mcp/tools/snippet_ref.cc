#include "mcp/tools/snippet_ref.h"

#include "core/text.h"
#include "core/uuid.h"

namespace lumaket::mcp {
namespace {

constexpr std::size_t PREVIEW_CHARS = 120;
// Search results carry only the start of each replacement: enough to show
// the preview and to tell whether it was cut.
static_assert(PREVIEW_CHARS < storage::LISTED_REPLACEMENT_CHARS);
constexpr std::string_view ELLIPSIS = "\u2026";

// The snippet `ref` names, visible or not; none when nothing matches.
Expected<std::optional<storage::Snippet>, ToolError> find_named_snippet(
    storage::SnippetLibrary& library, const SnippetRef& ref) {
  auto found = ref.id ? library.snippet_by_id(*ref.id)
                      : library.snippet_by_text_binding(ref.binding.value_or(""));
  if (!found) return std::unexpected(storage_failure(found.error()));
  return std::move(*found);
}

}  // namespace

Expected<SnippetRef, ToolError> read_snippet_ref(const nlohmann::json& arguments) {
  // Both arguments are type-checked before either is used, so a malformed
  // binding is reported even when a good id would have won.
  auto id = optional_text_argument(arguments, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto binding = optional_text_argument(arguments, "binding");
  if (!binding) return std::unexpected(std::move(binding.error()));
  if (*id) {
    auto parsed = parse_uuid(trim(**id));
    if (!parsed) return std::unexpected(ToolError{**id + " is not a snippet id"});
    return SnippetRef{*parsed, std::nullopt};
  }
  if (*binding) return SnippetRef{std::nullopt, std::string(trim(**binding))};
  return std::unexpected(ToolError{"Give either id or binding"});
}

Expected<ResolvedSnippet, ToolError> resolve_snippet_ref(storage::SnippetLibrary& library,
                                                         const SnippetRef& ref) {
  auto found = find_named_snippet(library, ref);
  if (!found) return std::unexpected(std::move(found.error()));
  // Missing and hidden snippets share one answer, so an assistant cannot
  // learn that a hidden snippet exists.
  if (!*found || !is_assistant_visible(**found))
    return std::unexpected(ToolError{"No snippet matches"});

  auto bindings = library.bindings_of((*found)->id);
  if (!bindings) return std::unexpected(storage_failure(bindings.error()));
  ResolvedSnippet resolved{std::move(**found), std::nullopt, std::move(*bindings)};
  resolved.binding = storage::first_enabled_binding(resolved.bindings);
  return resolved;
}

Expected<ResolvedSnippet, ToolError> resolve_snippet_ref(
    storage::SnippetLibrary& library, const nlohmann::json& arguments) {
  auto ref = read_snippet_ref(arguments);
  if (!ref) return std::unexpected(std::move(ref.error()));
  return resolve_snippet_ref(library, *ref);
}

bool is_clinical_category(std::string_view category) {
  return ascii_iequals(trim(category), "clinical");
}

bool is_assistant_visible(const storage::SnippetView& snippet) {
  return snippet.enabled && snippet.scope != storage::SnippetScope::Enterprise &&
         !is_clinical_category(snippet.category);
}

nlohmann::json snippet_summary(const storage::SnippetView& snippet,
                               const std::optional<std::string>& binding) {
  // Characters are counted as scalar values, so an emoji costs one of the
  // 120 whatever its width in bytes or UTF-16 units.
  // The preview is cut before it is copied: a phrase may be tens of
  // megabytes, and a copy of it cut afterwards would keep its capacity.
  const std::string_view phrase = snippet.replacement;
  std::string preview;
  if (count_chars(phrase) > PREVIEW_CHARS) {
    preview = phrase.substr(0, prefix_bytes(phrase, PREVIEW_CHARS));
    preview += ELLIPSIS;
  } else {
    preview = phrase;
  }
  nlohmann::json summary = nlohmann::json::object();
  summary["binding"] = binding ? nlohmann::json(*binding) : nlohmann::json(nullptr);
  summary["category"] = std::string(snippet.category);
  summary["enabled"] = snippet.enabled;
  summary["favorite"] = snippet.favorite;
  summary["id"] = to_string(snippet.id);
  summary["preview"] = std::move(preview);
  summary["readOnly"] = snippet.scope == storage::SnippetScope::Enterprise;
  summary["scope"] = std::string(storage::scope_text(snippet.scope));
  summary["title"] = std::string(snippet.title);
  return summary;
}

}  // namespace lumaket::mcp
