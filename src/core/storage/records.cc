// The records' own rules: how a scope reads and is written, which binding is
// a snippet's, and the column list every snippet query selects.
#include "core/storage/records.h"

namespace lumaket::storage {

SnippetView::SnippetView(const Snippet& snippet)
    : id(snippet.id),
      title(snippet.title),
      category(snippet.category),
      replacement(snippet.replacement),
      scope(snippet.scope),
      enabled(snippet.enabled),
      favorite(snippet.favorite),
      version(snippet.version),
      updated_at(snippet.updated_at) {}

Snippet SnippetView::to_snippet() const {
  return Snippet{id,         std::string(title), std::string(category), std::string(replacement),
                 scope,      enabled,            favorite,              version,
                 updated_at};
}

std::string_view scope_text(SnippetScope scope) {
  switch (scope) {
    case SnippetScope::Shared: return "shared";
    case SnippetScope::Enterprise: return "enterprise";
    case SnippetScope::Personal: break;
  }
  return "personal";
}

SnippetScope read_scope(std::string_view text) {
  // Exact, case-sensitive: "Enterprise" is not the application's word, so it
  // must not make a snippet read-only or hide it.
  if (text == "shared") return SnippetScope::Shared;
  if (text == "enterprise") return SnippetScope::Enterprise;
  return SnippetScope::Personal;
}

std::optional<std::string> first_enabled_binding(std::span<const Binding> bindings) {
  for (const auto& binding : bindings) {
    if (binding.enabled) return binding.value;
  }
  return std::nullopt;
}

std::string snippet_column_list(std::string_view alias) {
  std::string columns;
  std::string_view rest = SNIPPET_COLUMN_LIST;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    if (!columns.empty()) columns += ", ";
    columns += alias;
    columns += rest.substr(0, comma);
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 2);
  }
  return columns;
}

}  // namespace lumaket::storage
