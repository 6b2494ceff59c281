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

// Row text is kept in chunks of at least this size: large enough that
// the matching's per-chunk work vanishes, small enough that growing the
// text never needs a large block at once.
constexpr std::size_t TEXT_CHUNK_BYTES = std::size_t{1} << 20;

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
  // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are rare: found by their lead byte.
  for (std::size_t i = text.find('\xEF'); i != std::string_view::npos && i + 2 < text.size();
       i = text.find('\xEF', i + 1)) {
    if (text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      folded[i + 2] = '\xBD';
    }
  }
}

std::string_view listed_part(std::string_view replacement) {
  // Characters are never fewer than bytes: a limit at least the size keeps
  // all without counting.
  if (replacement.size() <= LISTED_REPLACEMENT_CHARS) return replacement;
  return replacement.substr(0, prefix_bytes(replacement, LISTED_REPLACEMENT_CHARS));
}

bool like_reads_as_stored(std::string_view field) {
  if (field.find('\0') != std::string_view::npos) return false;
  // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are rare: found by their lead byte.
  for (std::size_t i = field.find('\xEF'); i != std::string_view::npos && i + 2 < field.size();
       i = field.find('\xEF', i + 1)) {
    if (field[i + 1] == '\xBF' && (field[i + 2] == '\xBE' || field[i + 2] == '\xBF')) return false;
  }
  return true;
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

LibrarySnapshot::TextChunk& LibrarySnapshot::chunk_with_room(std::size_t bytes) {
  if (!chunks_.empty() && chunks_.back().text.capacity() - chunks_.back().text.size() >= bytes) {
    return chunks_.back();
  }
  const std::size_t wanted = std::max(bytes, TEXT_CHUNK_BYTES);
  const auto spare = std::ranges::find_if(
      spare_chunks_, [&](const TextChunk& c) { return c.text.capacity() >= wanted; });
  if (spare != spare_chunks_.end()) {
    chunks_.push_back(std::move(*spare));
    spare_chunks_.erase(spare);
  } else {
    chunks_.emplace_back().text.reserve(wanted);
  }
  TextChunk& chunk = chunks_.back();
  chunk.first_entry = chunk.end_entry = static_cast<std::uint32_t>(entries_.size());
  return chunk;
}

SnapshotEntry& LibrarySnapshot::add_entry(const Snippet& snippet, std::string_view replacement,
                                          std::span<const std::string_view> values) {
  std::size_t bytes = snippet.title.size() + snippet.category.size() + replacement.size() + 3;
  for (const std::string_view value : values) bytes += value.size() + 1;
  TextChunk& chunk = chunk_with_room(bytes);
  std::string& text = chunk.text;
  const auto index = static_cast<std::uint32_t>(entries_.size());
  SnapshotEntry& entry = entries_.emplace_back();
  entry.readable = true;
  entry.id = snippet.id;
  entry.version = snippet.version;
  entry.updated_at = snippet.updated_at;
  entry.scope = snippet.scope;
  entry.enabled = snippet.enabled;
  entry.favorite = snippet.favorite ? 1 : 0;
  entry.text_chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  entry.text_begin = static_cast<std::uint32_t>(text.size());
  entry.title_size = static_cast<std::uint32_t>(snippet.title.size());
  entry.category_size = static_cast<std::uint32_t>(snippet.category.size());
  entry.listed_size = static_cast<std::uint32_t>(listed_part(replacement).size());
  for (const std::string_view field :
       {std::string_view(snippet.title), std::string_view(snippet.category), replacement}) {
    text.append(field);
    text += '\0';
  }
  for (const std::string_view value : values) {
    text.append(value);
    text += '\0';
  }
  entry.text_end = static_cast<std::uint32_t>(text.size());
  chunk.end_entry = index + 1;
  return entry;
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
