// Matching words against the snapshot exactly as the search statement's LIKE
// conditions would, and the snapshot of results the statements gave.
#include "core/storage/snapshot/snapshot.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/storage/snapshot/needle_finder.h"
#include "core/text.h"

namespace lumaket::storage {
namespace {

// SQLite reads the pattern "%word%" as a C string: a word holding NUL
// becomes "%prefix", which asks that a field end with the prefix. Every
// field in the search text is followed by NUL, so the needle of such a word
// is its folded prefix followed by NUL; the needle of any other word is the
// folded word, which holds no NUL and so never reaches across fields.
std::string needle_of(std::string_view word) {
  std::string needle;
  append_folded(needle, word);
  if (word.find('\0') != std::string_view::npos) needle += '\0';
  return needle;
}

// The position of the first U+FFFE or U+FFFF (EF BF BE, EF BF BF) at or
// after `from`, or npos. They are rare: found by their lead byte.
std::size_t find_ffff_noncharacter(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find('\xEF', from); i != std::string_view::npos && i + 2 < text.size();
       i = text.find('\xEF', i + 1)) {
    if (text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// The first needle is looked for once through the whole chunk; the others
// only within the rows it hit. Rows never share a hit: a needle holds no NUL
// but perhaps its last byte, and every field ends with one.
void LibrarySnapshot::mark_matches(const TextChunk& chunk, std::span<const NeedleFinder> finders,
                                   std::vector<char>& chosen) const {
  const std::string_view text = chunk.text;
  std::size_t hit = finders.front().find(text, 0, text.size());
  for (std::uint32_t i = chunk.first_entry; i < chunk.end_entry; ++i) {
    if (hit == std::string_view::npos) break;
    const SnapshotEntry& entry = entries_[i];
    if (!entry.readable || hit >= entry.text_end) continue;
    if (!entry.decided_by_sql) {
      bool all = true;
      for (std::size_t k = 1; k < finders.size() && all; ++k) {
        all = finders[k].find(text, entry.text_begin, entry.text_end) != std::string_view::npos;
      }
      if (all) chosen[i] = 1;
    }
    hit = finders.front().find(text, entry.text_end, text.size());
  }
}

void append_folded(std::string& out, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const std::size_t start = out.size();
  out.append(text);
  char* const folded = out.data() + start;
  for (std::size_t i = 0; i < text.size(); ++i) folded[i] = ascii_lowered(folded[i]);
  for (std::size_t i = find_ffff_noncharacter(text, 0); i != std::string_view::npos;
       i = find_ffff_noncharacter(text, i + 3)) {
    folded[i + 2] = '\xBD';
  }
}

std::string_view listed_part(std::string_view replacement) {
  // Characters are never fewer than bytes: a limit at least the size keeps
  // all without counting.
  if (replacement.size() <= LISTED_REPLACEMENT_CHARS) return replacement;
  return replacement.substr(0, prefix_bytes(replacement, LISTED_REPLACEMENT_CHARS));
}

bool like_reads_as_stored(std::string_view field) {
  return field.find('\0') == std::string_view::npos &&
         find_ffff_noncharacter(field, 0) == std::string_view::npos;
}

LibrarySnapshot::RowTexts LibrarySnapshot::row_texts(const SnapshotEntry& e) const {
  const char* text = chunks_[e.text_chunk].text.data() + e.text_begin;
  RowTexts texts;
  texts.title = std::string_view(text, e.title_size);
  text += e.title_size + 1;
  texts.category = std::string_view(text, e.category_size);
  text += e.category_size + 1;
  texts.replacement = std::string_view(text, e.listed_size);
  return texts;
}

SnippetView LibrarySnapshot::snippet(std::uint32_t entry) const {
  if (!results_.empty()) return results_[entry];
  const SnapshotEntry& e = entries_[entry];
  const RowTexts texts = row_texts(e);
  SnippetView view;
  view.id = e.id;
  view.title = texts.title;
  view.category = categories_[e.category_id];
  view.replacement = texts.replacement;
  view.scope = e.scope;
  view.enabled = e.enabled;
  view.favorite = e.favorite != 0;
  view.version = e.version;
  view.updated_at = e.updated_at;
  return view;
}

std::uint32_t LibrarySnapshot::category_group(std::uint32_t entry) const {
  // The statements' results are not grouped: each row is its own.
  return results_.empty() ? entries_[entry].category_id : entry;
}

std::uint32_t LibrarySnapshot::category_groups() const {
  return static_cast<std::uint32_t>(results_.empty() ? categories_.size() : results_.size());
}

const std::optional<std::string>& LibrarySnapshot::binding(std::uint32_t entry) const {
  static const std::optional<std::string> none;
  const std::uint32_t detail = entries_[entry].detail;
  return detail == SnapshotEntry::NONE ? none : binding_values_[detail];
}

const std::string& LibrarySnapshot::warning(std::uint32_t entry) const {
  return row_warnings_[entries_[entry].detail];
}

std::vector<std::uint32_t> LibrarySnapshot::matching(
    std::span<const std::string_view> words,
    std::span<const std::int64_t> sql_matches) const {
  std::vector<std::string> needles;
  needles.reserve(words.size());
  for (std::string_view word : words) needles.push_back(needle_of(word));
  // Every word must occur, so the order they are looked for in is free: the
  // longest goes first, through the whole text, as the longest needle is
  // usually the rarest and the quickest to skip through.
  std::ranges::stable_sort(needles, std::ranges::greater{}, &std::string::size);
  std::vector<NeedleFinder> finders;
  finders.reserve(needles.size());
  for (const std::string& needle : needles) finders.emplace_back(needle);

  std::vector<char> chosen(entries_.size(), 0);
  for (const TextChunk& chunk : chunks_) mark_matches(chunk, finders, chosen);
  for (const std::uint32_t i : sql_entries_) {
    if (std::ranges::binary_search(sql_matches, entries_[i].rowid)) chosen[i] = 1;
  }
  std::vector<std::uint32_t> found;
  for (const std::uint32_t i : order_) {
    if (chosen[i] != 0) found.push_back(i);
  }
  return found;
}

SnippetMatches::SnippetMatches(std::shared_ptr<const LibrarySnapshot> snapshot,
                               std::vector<std::uint32_t> rows, bool with_bindings)
    : snapshot_(std::move(snapshot)), rows_(std::move(rows)), with_bindings_(with_bindings) {}

SnippetView SnippetMatches::snippet(std::size_t i) const { return snapshot_->snippet(rows_[i]); }

std::uint32_t SnippetMatches::category_group(std::size_t i) const {
  return snapshot_->category_group(rows_[i]);
}

std::uint32_t SnippetMatches::category_groups() const { return snapshot_->category_groups(); }

const std::optional<std::string>& SnippetMatches::binding(std::size_t i) const {
  static const std::optional<std::string> none;
  return with_bindings_ ? snapshot_->binding(rows_[i]) : none;
}

std::shared_ptr<const LibrarySnapshot> LibrarySnapshot::of_statement_results(
    std::vector<Snippet> found, std::span<const Binding> bindings) {
  std::map<Uuid, std::string> binding_of;
  for (const Binding& binding : bindings) {
    if (binding.enabled) binding_of.try_emplace(binding.snippet_id, binding.value);
  }
  auto snapshot = std::make_shared<LibrarySnapshot>();
  snapshot->entries_.resize(found.size());
  snapshot->order_.reserve(found.size());
  for (std::uint32_t i = 0; i < found.size(); ++i) {
    SnapshotEntry& entry = snapshot->entries_[i];
    entry.readable = true;
    if (const auto it = binding_of.find(found[i].id); it != binding_of.end()) {
      entry.detail = static_cast<std::uint32_t>(snapshot->binding_values_.size());
      snapshot->binding_values_.emplace_back(it->second);
    }
    snapshot->order_.push_back(i);
  }
  // The statements' own results, moved in as they are: the statements are
  // what answers when memory runs short, and must not hold their rows twice.
  snapshot->results_ = std::move(found);
  return snapshot;
}

}  // namespace lumaket::storage
