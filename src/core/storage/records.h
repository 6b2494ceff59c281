#ifndef LUMAKET_CORE_STORAGE_RECORDS_H_
#define LUMAKET_CORE_STORAGE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"

namespace lumaket::storage {

enum class SnippetScope : std::uint8_t { Personal, Shared, Enterprise };

// "personal", "shared", "enterprise".
std::string_view scope_text(SnippetScope scope);

// Exactly "shared" and "enterprise" read as themselves; every other text
// (any other case, the empty string, unknown words) reads as Personal.
SnippetScope read_scope(std::string_view text);

// One row of `snippets`. Bindings are read separately.
struct Snippet {
  Uuid id;
  std::string title;
  std::string category;     // exactly as stored, not trimmed
  std::string replacement;  // the phrase
  SnippetScope scope = SnippetScope::Personal;
  bool enabled = true;
  bool favorite = false;
  std::int64_t version = 1;
  std::int64_t updated_at = 0;  // whole seconds since 1970-01-01 UTC

  bool operator==(const Snippet&) const = default;
};

// A snippet whose texts are held by someone else (a Snippet, or a snapshot
// of the library), valid while that holder lives and is not changed.
struct SnippetView {
  Uuid id;
  std::string_view title;
  std::string_view category;
  std::string_view replacement;
  SnippetScope scope = SnippetScope::Personal;
  bool enabled = true;
  bool favorite = false;
  std::int64_t version = 1;
  std::int64_t updated_at = 0;

  SnippetView() = default;
  // A view of `snippet`, which must outlive it. Not explicit: wherever a
  // view will do, a Snippet does.
  SnippetView(const Snippet& snippet);
  // The snippet itself, its texts copied.
  Snippet to_snippet() const;
};

// One row of `bindings`, of any kind.
struct Binding {
  Uuid id;
  Uuid snippet_id;
  std::string kind;   // "text" is the only kind this server looks up or writes
  std::string value;  // exactly as stored
  bool enabled = true;

  bool operator==(const Binding&) const = default;
};

inline constexpr std::string_view TEXT_BINDING_KIND = "text";

// One row of `choice_lists`: the options of a list fill-in.
struct ChoiceList {
  std::string name;  // exactly as stored
  std::vector<std::string> options;

  bool operator==(const ChoiceList&) const = default;
};

// The snippet columns in the order every snippet query selects them and rows
// are read by position.
inline constexpr std::string_view SNIPPET_COLUMN_LIST =
    "id, title, category, replacement, scope, enabled, favorite, version, updated_at";

// SNIPPET_COLUMN_LIST with each column prefixed by `alias` (such as "s."),
// for queries that join another table with columns of the same names.
std::string snippet_column_list(std::string_view alias);

// The value of the first enabled binding, in the order given (bindings_of
// and all_bindings order them by kind, then value ignoring ASCII case); none
// when no binding is enabled.
std::optional<std::string> first_enabled_binding(std::span<const Binding> bindings);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_RECORDS_H_
