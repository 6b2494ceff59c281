#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_writer.h"
#include "core/text.h"
#include "mcp/tools/list_categories.h"
#include "mcp/tools/snippet_ref.h"
#include "mcp/tools/tools.h"

namespace lumaket::mcp {
namespace {

// Names that differ only in letter case merge into the first one given, so a
// name of the categories table wins over a snippet's differently cased one;
// the kept names are ordered by that lower-cased key. A stable sort keeps
// the names of one key in the order given, so the first of each run is the
// one kept. Keys compare as bytes taken unsigned, which in UTF-8 is code
// point order. The keys are written one after another into one text, so
// that a hundred thousand names cost one block rather than a string each.
std::vector<const std::string*> merged_names(const std::vector<std::string>& names) {
  struct Keyed {
    std::size_t begin;  // of its full Unicode lowercase key in `keys`
    std::size_t size;
    const std::string* name;
  };
  std::string keys;
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (const std::string& name : names) {
    const std::string key = unicode_lower(name);
    keyed.push_back({keys.size(), key.size(), &name});
    keys += key;
  }
  const auto key_of = [&keys](const Keyed& k) { return std::string_view(keys).substr(k.begin, k.size); };
  std::ranges::stable_sort(keyed, {}, key_of);
  std::vector<const std::string*> kept;
  kept.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || key_of(keyed[i]) != key_of(keyed[i - 1])) kept.push_back(keyed[i].name);
  }
  return kept;
}

// Byte order with A-Z read as a-z: two texts are equivalent in it exactly
// when they are equal ignoring ASCII case.
struct AsciiCaseLess {
  bool operator()(std::string_view a, std::string_view b) const {
    const auto folded = [](char c) { return static_cast<unsigned char>(ascii_lowered(c)); };
    return std::ranges::lexicographical_compare(a, b, {}, folded, folded);
  }
};

// Counting uses ASCII-only case folding on the untrimmed category: a snippet
// merged into a name only by its non-ASCII case or its blanks is counted under
// no entry rather than under a name it does not spell. With the counted
// categories sorted once in that folding and equal ones summed, a name's
// count is found by one search.
class CategoryCounts {
 public:
  explicit CategoryCounts(std::vector<CategoryCount> counted) : sorted_(std::move(counted)) {
    std::ranges::sort(sorted_, AsciiCaseLess{}, &CategoryCount::category);
    auto kept = sorted_.begin();
    for (auto it = sorted_.begin(); it != sorted_.end(); ++it) {
      if (kept != sorted_.begin() && !AsciiCaseLess{}(std::prev(kept)->category, it->category)) {
        std::prev(kept)->count += it->count;
      } else {
        *kept++ = *it;
      }
    }
    sorted_.erase(kept, sorted_.end());
  }

  std::int64_t of(std::string_view name) const {
    const auto found = std::ranges::lower_bound(sorted_, name, AsciiCaseLess{}, &CategoryCount::category);
    if (found == sorted_.end() || AsciiCaseLess{}(name, found->category)) return 0;
    return found->count;
  }

 private:
  std::vector<CategoryCount> sorted_;
};

struct CategoryEntry {
  std::int64_t count;
  const std::string* name;
};

// The two forms of {"categories": [{"count": n, "name": s}, ...]} as
// write_compact and write_indented write them, the indented one as the JSON
// string that carries it: its quotation marks and line feeds escaped once
// more, and each name quoted twice over.
constexpr std::string_view COMPACT_OPEN = R"({"categories":[)";
constexpr std::string_view COMPACT_COUNT = R"({"count":)";
constexpr std::string_view COMPACT_NAME = R"(,"name":")";
constexpr std::string_view COMPACT_ENTRY_CLOSE = R"("})";
constexpr std::string_view COMPACT_CLOSE = "]}";
constexpr std::string_view TEXT_OPEN = R"("{\n  \"categories\": [)";
constexpr std::string_view TEXT_COUNT = R"(\n    {\n      \"count\": )";
constexpr std::string_view TEXT_NAME = R"(,\n      \"name\": \")";
constexpr std::string_view TEXT_ENTRY_CLOSE = R"(\"\n    })";
constexpr std::string_view TEXT_CLOSE = R"(\n  ]\n}")";
constexpr std::string_view TEXT_CLOSE_EMPTY = R"(]\n}")";

// The entries, written in both forms straight into the reply line as it
// goes out: a library with a hundred thousand categories would otherwise
// hold its two texts (and they the line) besides the entries. Holds the
// names it points to.
class CategoryText final : public ResultText {
 public:
  CategoryText(std::shared_ptr<const std::vector<std::string>> names,
               std::vector<CategoryEntry> entries)
      : names_(std::move(names)), entries_(std::move(entries)) {}

  void write_compact(TextSink& out) const override { write(out, 1); }
  void write_quoted_text(TextSink& out) const override { write(out, 2); }

 private:
  // `escapes` 1: the compact form; 2: the indented one as a JSON string.
  void write(TextSink& out, int escapes) const {
    const bool compact = escapes == 1;
    out.write(compact ? COMPACT_OPEN : TEXT_OPEN);
    for (const CategoryEntry& entry : entries_) {
      if (&entry != &entries_.front()) out.write(",");
      char number[24];
      const auto written = std::to_chars(number, number + sizeof number, entry.count);
      out.write(compact ? COMPACT_COUNT : TEXT_COUNT);
      out.write(std::string_view(number, static_cast<std::size_t>(written.ptr - number)));
      out.write(compact ? COMPACT_NAME : TEXT_NAME);
      write_escaped(out, *entry.name, escapes);
      out.write(compact ? COMPACT_ENTRY_CLOSE : TEXT_ENTRY_CLOSE);
    }
    out.write(compact ? COMPACT_CLOSE : entries_.empty() ? TEXT_CLOSE_EMPTY : TEXT_CLOSE);
  }

  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<CategoryEntry> entries_;
};

// The visible snippets counted per category, each category given by one of
// its snippets: first per group of snippets that share their category's
// bytes, in one pass, so that only a category's first snippet is looked
// at again. The views point into `snippets`.
std::vector<CategoryCount> visible_per_category(const storage::SnippetMatches& snippets) {
  struct Group {
    std::uint32_t count = 0;  // snippets are indexed in 32 bits
    std::uint32_t first = 0;  // a snippet of the group
  };
  std::vector<Group> groups(snippets.category_groups());
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (!is_assistant_visible(snippets.snippet(i))) continue;
    Group& group = groups[snippets.category_group(i)];
    if (group.count++ == 0) group.first = static_cast<std::uint32_t>(i);
  }
  std::vector<CategoryCount> counted;
  for (const Group& group : groups) {
    if (group.count > 0) counted.push_back({snippets.snippet(group.first).category, group.count});
  }
  return counted;
}

}  // namespace

ToolResult category_entries(std::shared_ptr<const std::vector<std::string>> names,
                            std::vector<CategoryCount> visible) {
  std::vector<CategoryEntry> entries;
  {
    const CategoryCounts counts(std::move(visible));
    const std::vector<const std::string*> kept = merged_names(*names);
    entries.reserve(kept.size());
    for (const std::string* name : kept) {
      if (!is_clinical_category(*name)) entries.push_back({counts.of(*name), name});
    }
  }
  ToolResult result;
  result.text = std::make_unique<const CategoryText>(std::move(names), std::move(entries));
  return result;
}

ToolOutcome list_categories(storage::SnippetLibrary& library) {
  // The snippets and the names come from one state of the library.
  auto listing = library.category_listing();
  if (!listing) return std::unexpected(storage_failure(listing.error()));
  return category_entries(std::move(listing->names), visible_per_category(listing->snippets));
}

}  // namespace lumaket::mcp
