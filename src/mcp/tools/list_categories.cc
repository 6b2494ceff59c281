#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "core/text.h"
#include "mcp/tools/list_categories.h"
#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
namespace {

struct CategoryName {
  std::string key;  // full Unicode lowercase: what merges and orders names
  std::string name;
};

// Names that differ only in letter case merge into the first one given, so a
// name of the categories table wins over a snippet's differently cased one.
std::vector<CategoryName> merged_names(const std::vector<std::string>& names) {
  std::vector<CategoryName> kept;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    std::string key = unicode_lower(name);
    if (seen.insert(key).second) kept.push_back({std::move(key), name});
  }
  // Keys are unique after the merge; std::string compares bytes as unsigned,
  // which in UTF-8 is code point order.
  std::ranges::sort(kept, {}, &CategoryName::key);
  return kept;
}

// Counting uses ASCII-only case folding on the untrimmed category: a snippet
// merged into a name only by its non-ASCII case or its blanks is counted under
// no entry rather than under a name it does not spell. Equal ascii_lower keys
// are exactly the categories that compare equal, so one pass counts them all.
std::map<std::string, std::int64_t> counts_by_category(
    std::span<const storage::Snippet* const> visible) {
  std::map<std::string, std::int64_t> counts;
  for (const storage::Snippet* snippet : visible) ++counts[ascii_lower(snippet->category)];
  return counts;
}

}  // namespace

nlohmann::json category_entries(const std::vector<std::string>& names,
                                std::span<const storage::Snippet* const> visible) {
  const auto counts = counts_by_category(visible);
  nlohmann::json entries = nlohmann::json::array();
  for (const CategoryName& category : merged_names(names)) {
    if (is_clinical_category(category.name)) continue;
    const auto count = counts.find(ascii_lower(category.name));
    nlohmann::json entry = nlohmann::json::object();
    entry["count"] = count == counts.end() ? 0 : count->second;
    entry["name"] = category.name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

ToolOutcome list_categories(storage::SnippetLibrary& library) {
  // The snippets and the names come from one state of the library.
  auto listing = library.category_listing();
  if (!listing) return std::unexpected(storage_failure(listing.error()));
  const storage::SnippetMatches& snippets = listing->snippets;
  std::vector<const storage::Snippet*> visible;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (is_assistant_visible(snippets.snippet(i))) visible.push_back(&snippets.snippet(i));
  }
  nlohmann::json result = nlohmann::json::object();
  result["categories"] = category_entries(listing->names, visible);
  return result;
}

}  // namespace lumaket::mcp
