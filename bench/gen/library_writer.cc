/*
 * Fills an open database with generated snippets inside one transaction and tallies what went in.
 * write_library sets up the connection and the transaction; insert_all then builds the word pools
 * and choice lists, and for each index makes a row, perhaps overwrites it with a probe, inserts it
 * and counts it. A single seeded generator is passed through all these steps, so the order of
 * draws is part of the result: adding, removing or moving one changes what comes after it. The
 * tallies come from the rows in memory, not from queries on the database.
 */
#include "gen/library_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "core/uuid.h"
#include "gen/phrase_maker.h"
#include "gen/prng.h"
#include "gen/vocabulary.h"
#include "library_shape.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

// The newest `updated_at`; rows spread over the three years before it.
constexpr std::int64_t NEWEST_UPDATE = 1735689600;  // 2025-01-01 UTC
// In seconds, with no leap day counted: 94,608,000. Taken from the newest update, it reaches back
// to 2022-01-02 UTC.
constexpr std::int64_t THREE_YEARS = 3 * 365 * 86400;

// One snippet with its bindings before insertion; an empty binding means that no row goes into the
// bindings table for it. `scope` is a view, so assign it only string literals or other text that
// outlives the row.
struct SnippetRow {
  std::string id;
  std::string title;
  std::string category;
  std::string replacement;
  std::string_view scope = "personal";
  bool enabled = true;
  bool favorite = false;
  std::int64_t version = 1;
  std::int64_t updated_at = NEWEST_UPDATE;
  std::string binding;
  bool binding_enabled = true;
  std::string old_binding;  // a disabled second binding, or empty
};

// Takes two 64-bit draws and spreads each over eight bytes, lowest byte first. Shifting instead of
// copying memory keeps the ids the same whatever the machine's byte order.
std::string random_id(Prng& prng) {
  Uuid id;
  for (std::size_t i = 0; i < 16; i += 8) {
    const std::uint64_t bits = prng.next();
    for (std::size_t j = 0; j < 8; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(bits >> (8 * j));
  }
  // Marks the id as a version 4 UUID: the high half of byte 6 becomes 4 and the top two bits of
  // byte 8 become binary 10. A byte 6 of 0xab turns into 0x4b, a byte 8 of 0xff into 0xbf.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return to_string(id);
}

// The prefix-ids kind's id of row `index`: all but the last twelve hex
// digits are the same in every id.
std::string prefixed_id(std::uint64_t index) {
  // The id takes 36 characters and a terminator. The mask below keeps 48 bits, so the number
  // cannot outgrow its twelve digits; index 255 ends in 0000000000ff.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(index & 0xFFFFFFFFFFFFULL));
  return text;
}

// The spelled-ids kind's id of row `index`: one id whose letters after the
// first are upper-cased where `index`'s bits say, so every row has a
// spelling of its own. The first stays: binding ids are made from the rest.
std::string spelled_id(std::uint64_t index) {
  // 29 letters follow the first, so spellings stay distinct for indexes below 2^29. Index 5,
  // binary 101, raises the second and fourth letters: aBcDefab-cdef-...
  std::string text = "abcdefab-cdef-4abc-8def-abcdefabcdef";
  for (char& c : std::span(text).subspan(1)) {
    if (c < 'a' || c > 'f') continue;
    if ((index & 1) != 0) c = static_cast<char>(c - 'a' + 'A');
    // Only a letter uses up a bit; digits and hyphens are skipped above without shifting.
    index >>= 1;
  }
  return text;
}

// Draws the number of words first, then the words, joined by single spaces. A `lo` of at least 1
// keeps the text from being empty, which make_row relies on for its titles.
std::string some_words(Prng& prng, const Vocabulary& vocabulary, std::uint64_t lo,
                       std::uint64_t hi) {
  std::string text;
  const std::uint64_t words = prng.between(lo, hi);
  for (std::uint64_t i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += vocabulary.word(prng);
  }
  return text;
}

// The second chance is drawn only when the first fails, so about 4% of rows have no category,
// 0.96% get "work" and the rest come from the picker. The picker must be built for the size of
// category_names(), or its index could run past the end.
std::string pick_category(Prng& prng, const ZipfPicker& categories) {
  if (prng.chance(0.04)) return "";
  if (prng.chance(0.01)) return "work";  // differs from "Work" only in case
  return std::string(category_names()[categories.pick(prng)]);
}

// What the rows of each kind share: the generator and its word and
// category pools.
struct RowMaker {
  // The members refer to locals of insert_all and must not outlive them. The generator is shared,
  // not copied: the probes go on drawing from where make_row stopped.
  Prng& prng;
  const Vocabulary& vocabulary;
  const ZipfPicker& categories;
  std::span<const ChoiceListShape> lists;
  LibraryKind kind;
};

SnippetRow make_row(const RowMaker& m, std::uint64_t index) {
  Prng& prng = m.prng;
  const Vocabulary& vocabulary = m.vocabulary;
  SnippetRow row;
  // Drawn even for the kinds that replace it just below, so that prefix-ids and spelled-ids rows
  // match the realistic ones in their other columns.
  row.id = random_id(prng);
  if (m.kind == LibraryKind::PrefixIds) row.id = prefixed_id(index);
  if (m.kind == LibraryKind::SpelledIds) row.id = spelled_id(index);
  const bool tiny = m.kind == LibraryKind::Tiny || m.kind == LibraryKind::DistinctCategories;
  if (tiny) {
    row.title = some_words(prng, vocabulary, 1, 3);
    // Safe to index because the title has at least one word. The cast to unsigned char is needed
    // since toupper is undefined for negative char values.
    row.title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(row.title[0])));
    row.replacement = some_words(prng, vocabulary, 2, 8);
  } else {
    row.title = make_title(prng, vocabulary);
    row.replacement = make_phrase(prng, vocabulary, m.lists);
  }
  row.category = pick_category(prng, m.categories);
  // Overwrites the drawn category instead of skipping the draw, so such a library differs from a
  // tiny one only in its categories.
  if (m.kind == LibraryKind::DistinctCategories) row.category = "Category " + unique_word(index);
  const double scope = prng.unit();
  // One draw decides among three ranges: 3% enterprise, the next 20% shared, the remaining 77%
  // personal. A draw of 0.15 gives shared.
  row.scope = scope < 0.03 ? "enterprise" : scope < 0.23 ? "shared" : "personal";
  row.enabled = !prng.chance(0.05);
  row.favorite = prng.chance(0.10);
  row.version = static_cast<std::int64_t>(prng.log_uniform(1, 12));
  row.updated_at = NEWEST_UPDATE - static_cast<std::int64_t>(prng.between(0, THREE_YEARS));
  row.binding = ";" + unique_word(index);
  row.binding_enabled = !prng.chance(0.02);
  // The suffix keeps the second value different from the first. It is set only beside a binding,
  // which both insert_row and count_row depend on.
  if (prng.chance(0.05)) row.old_binding = row.binding + "-old";
  // Tiny rows are snippets alone, as a bulk import of short texts leaves
  // them; the draws above still happen, so the kinds share their sequence.
  if (tiny) {
    row.binding.clear();
    row.old_binding.clear();
  }
  return row;
}

// The probes replace generated rows so that the rest of the library keeps
// its shape; their draws still happen, so later rows do not shift.
void make_probe(SnippetRow& row, Prng& prng, const Vocabulary& vocabulary, bool render) {
  // Scope, the enabled flag and the category set below make the probe visible whatever was drawn.
  // The id, favorite flag, version and date stay as generated. The binding is set again here, so
  // probes have one even in kinds whose rows otherwise have none.
  row.scope = "personal";
  row.enabled = true;
  row.binding_enabled = true;
  row.old_binding.clear();
  if (render) {
    row.title = "Benchmark render probe";
    row.category = "Work";
    row.binding = std::string(RENDER_PROBE_BINDING);
    // The list and pickdate placeholders make this row count as one with fill-ins; the get probe's
    // plain date placeholder does not.
    row.replacement = "Priority: {{list:Priority}}{{cursor}} by {{pickdate:Due|yyyy-mm-dd}}. " +
                      make_sentences(prng, vocabulary, 300) + "\n\nSent {{date}}.";
  } else {
    row.title = "Benchmark get probe";
    row.category = "Email";
    row.binding = std::string(GET_PROBE_BINDING);
    row.replacement = make_sentences(prng, vocabulary, 600) + " {{date:yyyy-mm-dd}}";
  }
}

// Replaces the text and the fields that decide how the row is reached, but leaves the category,
// favorite flag, version and date as drawn.
void make_big_phrase(SnippetRow& row, Prng& prng, const Vocabulary& vocabulary) {
  row.title = "Benchmark big phrase";
  row.scope = "personal";
  row.enabled = true;
  row.binding = std::string(BIG_PHRASE_BINDING);
  row.binding_enabled = true;
  row.old_binding.clear();
  row.replacement = make_sentences(prng, vocabulary, BIG_PHRASE_BYTES);
}

// Compares the category with spaces dropped and ASCII letters lowered, so "Clinical" and "
// CLINICAL " are both hidden. Bindings play no part: a snippet whose binding is disabled is still
// visible.
bool is_visible(const SnippetRow& row) {
  std::string category;
  for (char c : row.category) {
    if (c != ' ') category += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return row.enabled && row.scope != "enterprise" && category != "clinical";
}

// Folds ASCII letters only; other bytes must be equal. An empty word would be found in any text
// but an empty one, so matches skips such words before calling.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Each word must occur in at least one of five fields, but different words may be found in
// different fields. Parts of words count: "form" is found in "information". A query without words
// matches any row.
bool matches(const SnippetRow& row, std::string_view query) {
  for (std::size_t start = 0; start < query.size();) {
    std::size_t end = query.find(' ', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view word = query.substr(start, end - start);
    start = end + 1;
    // Two spaces in a row give an empty word: "a  b" splits into "a", "" and "b".
    if (word.empty()) continue;
    if (!contains_ignoring_case(row.title, word) && !contains_ignoring_case(row.category, word) &&
        !contains_ignoring_case(row.replacement, word) && !contains_ignoring_case(row.binding, word) &&
        !contains_ignoring_case(row.old_binding, word)) {
      return false;
    }
  }
  return true;
}

// The totals up to the visibility test cover hidden rows too; the query matches after it cover
// visible rows only.
void count_row(const SnippetRow& row, LibraryStats& stats) {
  ++stats.snippets;
  stats.bindings += (row.binding.empty() ? 0 : 1) + (row.old_binding.empty() ? 0 : 1);
  stats.phrase_bytes += row.replacement.size();
  // Counts snippets, not placeholders: a phrase with three lists adds one.
  if (row.replacement.find("{{list:") != std::string::npos ||
      row.replacement.find("{{pickdate:") != std::string::npos) {
    ++stats.with_fill_ins;
  }
  if (!is_visible(row)) return;
  ++stats.visible;
  if (matches(row, ONE_WORD_QUERY)) ++stats.one_word_matches;
  if (matches(row, THREE_WORD_QUERY)) ++stats.three_word_matches;
}

// Both statements are prepared once and reused for the whole library, so SQLite does not parse the
// SQL again for each row.
struct Inserters {
  storage::SqliteStatement snippet;
  storage::SqliteStatement binding;
};

// Writes the snippet before its bindings, so that their snippet_id names a row already there. Any
// failure returns at once and leaves the undoing to write_library's rollback.
Result<void> insert_row(sqlite3* db, Inserters& ins, const SnippetRow& row) {
  sqlite3_stmt* s = ins.snippet.get();
  // The braced list runs all nine binds before the loop looks at the first result; the loop then
  // returns the earliest error, and the insert is not stepped.
  for (auto r : {bind_param(db, s, 1, row.id), bind_param(db, s, 2, row.title), bind_param(db, s, 3, row.category),
                 bind_param(db, s, 4, row.replacement), bind_param(db, s, 5, row.scope),
                 bind_param(db, s, 6, std::int64_t{row.enabled}), bind_param(db, s, 7, std::int64_t{row.favorite}),
                 bind_param(db, s, 8, row.version), bind_param(db, s, 9, row.updated_at)}) {
    if (!r) return r;
  }
  if (auto r = step_and_reset(db, s); !r) return r;
  sqlite3_stmt* b = ins.binding.get();
  auto insert_binding = [&](const std::string& id, const std::string& value, bool enabled) -> Result<void> {
    for (auto r : {bind_param(db, b, 1, id), bind_param(db, b, 2, row.id), bind_param(db, b, 3, value),
                   bind_param(db, b, 4, std::int64_t{enabled})}) {
      if (!r) return r;
    }
    return step_and_reset(db, b);
  };
  if (row.binding.empty()) return {};
  // Binding ids derive from the snippet id so no extra draws are needed.
  if (auto r = insert_binding("b" + row.id.substr(1), row.binding, row.binding_enabled); !r) return r;
  if (row.old_binding.empty()) return {};
  // Replacing the first character by "b" or "c" keeps a snippet's two binding ids apart: 7f3a...
  // gives bf3a... and cf3a.... Different snippets therefore need ids that differ after the first
  // character.
  return insert_binding("c" + row.id.substr(1), row.old_binding, false);
}

Result<void> insert_fixed_rows(sqlite3* db, std::span<const ChoiceListShape> lists) {
  // OR IGNORE lets a name that is already in the table pass instead of failing the whole fill.
  auto category = prepare_statement(db, "INSERT OR IGNORE INTO categories(name) VALUES (?1)");
  if (!category) return std::unexpected(category.error());
  for (std::string_view name : listed_category_names()) {
    if (auto r = bind_param(db, category->get(), 1, name); !r) return r;
    if (auto r = step_and_reset(db, category->get()); !r) return r;
  }
  auto list = prepare_statement(db, "INSERT INTO choice_lists(name, options, updated_at) VALUES (?1, ?2, ?3)");
  if (!list) return std::unexpected(list.error());
  for (const ChoiceListShape& shape : lists) {
    nlohmann::json options = nlohmann::json::array();
    for (const std::string& option : shape.options) options.push_back(option);
    if (auto r = bind_param(db, list->get(), 1, shape.name); !r) return r;
    if (auto r = bind_param(db, list->get(), 2, write_compact(options)); !r) return r;
    // A constant instead of the clock, so that repeated runs store the same value.
    if (auto r = bind_param(db, list->get(), 3, NEWEST_UPDATE); !r) return r;
    if (auto r = step_and_reset(db, list->get()); !r) return r;
  }
  return {};
}

// The benchmarks' queries must consist of words the text is made of.
Result<void> check_query_words(const Vocabulary& vocabulary) {
  for (std::string_view query : {ONE_WORD_QUERY, THREE_WORD_QUERY}) {
    for (std::size_t start = 0; start < query.size();) {
      // When no space is left, find returns npos, the largest value, and min turns it into the
      // query's end. Empty words are not skipped here, so the queries need single spaces between
      // words.
      const std::size_t end = std::min(query.find(' ', start), query.size());
      const std::string_view word = query.substr(start, end - start);
      if (!vocabulary.contains(word)) return fail("the query word " + std::string(word) + " is not in the vocabulary");
      start = end + 1;
    }
  }
  return {};
}

// The vocabulary, the choice lists and the rows draw from one generator in this order; swapping
// any two would give a different library. The count must be at least 1, because the probe
// positions are taken modulo it.
Result<LibraryStats> insert_all(sqlite3* db, std::uint64_t count, LibraryKind kind) {
  Prng prng(GENERATOR_SEED);
  const Vocabulary vocabulary(prng);
  if (auto r = check_query_words(vocabulary); !r) return std::unexpected(r.error());
  const std::vector<ChoiceListShape> lists = make_choice_lists(prng, vocabulary);
  if (auto r = insert_fixed_rows(db, lists); !r) return std::unexpected(r.error());
  auto snippet = prepare_statement(db,
      "INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, version, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!snippet) return std::unexpected(snippet.error());
  auto binding = prepare_statement(db,
      "INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES (?1, ?2, 'text', ?3, ?4)");
  if (!binding) return std::unexpected(binding.error());
  Inserters inserters{std::move(*snippet), std::move(*binding)};
  const ZipfPicker categories(category_names().size(), 0.8);
  const RowMaker maker{prng, vocabulary, categories, lists, kind};
  // With 10 rows the probes land on 5 and 6 and the big phrase on 7. With one row both probes fall
  // on 0 and the render probe, tested first in the loop, wins; all three need at least 3 rows.
  const std::uint64_t render_probe = count / 2;
  const std::uint64_t get_probe = (count / 2 + 1) % count;
  // For other kinds the position is `count`, which the loop index never reaches.
  const std::uint64_t big_phrase = kind == LibraryKind::BigPhrase ? (count / 2 + 2) % count : count;
  LibraryStats stats;
  stats.choice_lists = lists.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    SnippetRow row = make_row(maker, i);
    if (i == render_probe) make_probe(row, prng, vocabulary, true);
    else if (i == get_probe) make_probe(row, prng, vocabulary, false);
    else if (i == big_phrase) make_big_phrase(row, prng, vocabulary);
    if (auto r = insert_row(db, inserters, row); !r) return std::unexpected(r.error());
    count_row(row, stats);
  }
  return stats;
}

}  // namespace

// Needs a connection with no transaction open. A negative cache size is in KiB, so this one asks
// for 256 MiB.
Result<LibraryStats> write_library(sqlite3* db, std::uint64_t count, LibraryKind kind) {
  // Connection settings only, nothing persistent: the file is renamed into
  // place after a clean close, so durability along the way buys nothing, and
  // random UUID keys want a page cache that holds the indexes.
  if (auto r = execute_script(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -262144"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute_script(db, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  auto stats = insert_all(db, count, kind);
  // The rollback's own result is dropped so that the caller sees the error that stopped the fill.
  if (!stats) {
    (void)execute_script(db, "ROLLBACK");
    return stats;
  }
  if (auto r = execute_script(db, "COMMIT"); !r) return std::unexpected(r.error());
  // Must follow the commit, since a checkpoint cannot run inside the write transaction. It copies
  // the log into the main file and cuts the log to zero length.
  if (auto r = execute_script(db, "PRAGMA wal_checkpoint(TRUNCATE)"); !r) return std::unexpected(r.error());
  return stats;
}

// The KiB figure is rounded down: 2,047 bytes print as 1.
std::string describe(const LibraryStats& s) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  return n(s.snippets) + " snippets (" + n(s.visible) + " visible, " + n(s.with_fill_ins) +
         " with fill-ins), " + n(s.bindings) + " bindings, " + n(s.choice_lists) +
         " choice lists, " + n(s.phrase_bytes / 1024) + " KiB of phrases; \"" +
         std::string(ONE_WORD_QUERY) + "\" finds " + n(s.one_word_matches) + ", \"" +
         std::string(THREE_WORD_QUERY) + "\" finds " + n(s.three_word_matches);
}

}  // namespace lumaket::bench
