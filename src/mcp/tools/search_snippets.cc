#include <algorithm>
#include <cstdint>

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

// `wanted` is the given category, trimmed once by the caller (not once per
// snippet); the stored one is compared as it is, so a stored category with
// stray blanks matches only a query without them.
bool in_category(const storage::SnippetView& snippet,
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

  // Each match carries its snippet's first enabled binding.
  auto found = library.find_snippets(query->value_or(""));
  if (!found) return std::unexpected(storage_failure(found.error()));

  std::optional<std::string_view> wanted;
  if (*category) wanted = trim(**category);
  nlohmann::json summaries = nlohmann::json::array();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const storage::SnippetView snippet = found->snippet(i);
    if (!is_assistant_visible(snippet) || !in_category(snippet, wanted)) continue;
    if (++total > *limit) continue;
    summaries.push_back(snippet_summary(snippet, found->binding(i)));
  }
  nlohmann::json result = nlohmann::json::object();
  result["snippets"] = std::move(summaries);
  result["total"] = total;
  result["truncated"] = total > *limit;
  return tool_result(std::move(result));
}

}  // namespace lumaket::mcp
