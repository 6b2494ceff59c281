#include <algorithm>
#include <cstdint>
#include <map>

#include "core/text.h"
#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
namespace {

constexpr std::uint64_t DEFAULT_LIMIT = 20;
constexpr std::uint64_t MAX_LIMIT = 100;

// Only a JSON integer counts: our reader turns 20.0 and 2e1 into doubles, so
// a number written with a fraction or an exponent is refused like a string.
std::expected<std::uint64_t, ToolError> read_limit(const nlohmann::json& arguments) {
  const auto it = arguments.find("limit");
  if (it == arguments.end() || it->is_null()) return DEFAULT_LIMIT;
  std::uint64_t limit = 0;
  if (it->is_number_unsigned()) {
    limit = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() > 0) {
    limit = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (limit < 1) return std::unexpected(ToolError{"limit must be a positive whole number"});
  return std::min(limit, MAX_LIMIT);
}

// Each snippet's first enabled binding; the bindings come ordered by kind,
// then value, so the first enabled one seen per snippet is the one shown.
std::map<Uuid, std::string> first_binding_by_snippet(
    const std::vector<storage::Binding>& bindings) {
  std::map<Uuid, std::string> table;
  for (const storage::Binding& binding : bindings) {
    if (binding.enabled) table.try_emplace(binding.snippet_id, binding.value);
  }
  return table;
}

// `wanted` is the given category, trimmed once by the caller (not once per
// snippet); the stored one is compared as it is, so a stored category with
// stray blanks matches only a query without them.
bool in_category(const storage::Snippet& snippet,
                 const std::optional<std::string_view>& wanted) {
  return !wanted || ascii_iequals(snippet.category, *wanted);
}

}  // namespace

ToolOutcome search_snippets(storage::SnippetLibrary& library,
                            const nlohmann::json& arguments) {
  auto query = optional_text_argument(arguments, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  auto category = optional_text_argument(arguments, "category");
  if (!category) return std::unexpected(std::move(category.error()));
  auto limit = read_limit(arguments);
  if (!limit) return std::unexpected(std::move(limit.error()));

  auto bindings = library.all_bindings();
  if (!bindings) return std::unexpected(storage_failure(bindings.error()));
  const auto binding_of = first_binding_by_snippet(*bindings);
  auto found = library.find_snippets(query->value_or(""));
  if (!found) return std::unexpected(storage_failure(found.error()));

  std::optional<std::string_view> wanted;
  if (*category) wanted = trim(**category);
  nlohmann::json summaries = nlohmann::json::array();
  std::uint64_t total = 0;
  for (const storage::Snippet& snippet : *found) {
    if (!is_assistant_visible(snippet) || !in_category(snippet, wanted)) continue;
    if (++total > *limit) continue;
    const auto entry = binding_of.find(snippet.id);
    summaries.push_back(snippet_summary(
        snippet, entry == binding_of.end() ? std::nullopt
                                           : std::optional<std::string>(entry->second)));
  }
  nlohmann::json result = nlohmann::json::object();
  result["snippets"] = std::move(summaries);
  result["total"] = total;
  result["truncated"] = total > *limit;
  return result;
}

}  // namespace lumaket::mcp
