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

// Marks in `chosen` the rows of `chunk` that hold every needle. The first
// needle is looked for once through the whole chunk; the others only within
// the rows it hit.
template <typename Chunk>
void mark_matches(const Chunk& chunk, std::span<const NeedleFinder> finders,
                  std::vector<char>& chosen) {
  const std::string_view text = chunk.text;
  std::size_t hit = finders.front().find(text, 0, text.size());
  std::size_t begin = 0;
  for (const auto& row : chunk.rows) {
    if (hit == std::string_view::npos) break;
    const std::size_t row_begin = std::exchange(begin, row.end);
    if (hit >= row.end) continue;
    bool all = true;
    for (std::size_t k = 1; k < finders.size() && all; ++k) {
      all = finders[k].find(text, row_begin, row.end) != std::string_view::npos;
    }
    if (all) chosen[row.entry] = 1;
    hit = finders.front().find(text, row.end, text.size());
  }
}

}  // namespace

void append_folded(std::string& out, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const std::size_t start = out.size();
  out.append(text);
  char* const folded = out.data() + start;
  for (std::size_t i = 0; i < text.size(); ++i) folded[i] = ascii_lowered(folded[i]);
  // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are rare: found by their lead byte.
  for (std::size_t i = text.find('\xEF'); i != std::string_view::npos && i + 2 < text.size();
       i = text.find('\xEF', i + 1)) {
    if (text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      folded[i + 2] = '\xBD';
    }
  }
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

const Snippet& SnippetMatches::snippet(std::size_t i) const {
  return snapshot_->entries()[rows_[i]].snippet;
}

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
  snapshot->entries_.reserve(found.size());
  snapshot->order_.reserve(found.size());
  for (Snippet& snippet : found) {
    SnapshotEntry entry;
    entry.readable = true;
    if (const auto it = binding_of.find(snippet.id); it != binding_of.end()) {
      entry.detail = static_cast<std::uint32_t>(snapshot->binding_values_.size());
      snapshot->binding_values_.emplace_back(it->second);
    }
    entry.snippet = std::move(snippet);
    snapshot->order_.push_back(static_cast<std::uint32_t>(snapshot->entries_.size()));
    snapshot->entries_.push_back(std::move(entry));
  }
  return snapshot;
}

}  // namespace lumaket::storage
