#ifndef LUMAKET_BENCH_LIBRARY_SHAPE_H_
#define LUMAKET_BENCH_LIBRARY_SHAPE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the generated benchmark libraries are known to contain, shared by the
// generator, the end-to-end driver and the micro-benchmarks so that every
// request they send names snippets and words that really exist.
namespace lumaket::bench {

// The generator draws everything from this seed: one size always gives the
// same file, and a smaller library is the first part of a larger one.
inline constexpr std::uint64_t GENERATOR_SEED = 0x6c756d616b6574ULL;

// Bumped whenever the generated shape changes, so stale cached libraries are
// not reused under the same name.
inline constexpr int SHAPE_VERSION = 1;

// What the rows of a generated library look like.
enum class LibraryKind {
  // The shape described in bench/README.md: the libraries of the main tables.
  Realistic,
  // The same rows, but every snippet id is 00000000-0000-4000-8000- and a
  // counter of twelve hex digits: ids that share all but their last bytes, as
  // sequential, namespaced or imported ids do.
  PrefixIds,
  // The same rows, but every snippet id is one id spelled in another letter
  // case (row i upper-cases the letters that i's bits pick): ids that are one
  // to the id parser and different to SQL's comparison of stored text.
  SpelledIds,
  // One to three words of title, two to eight of phrase, no bindings (the
  // probes keep theirs): the per-row costs without the phrases' bulk.
  Tiny,
  // Realistic rows, one of which (bound to BIG_PHRASE_BINDING) holds a
  // phrase of BIG_PHRASE_BYTES.
  BigPhrase,
  // Tiny rows, each in a category of its own.
  DistinctCategories,
};

// "realistic", "prefix-ids", "spelled-ids", "tiny", "big-phrase", "categories".
inline std::string_view kind_name(LibraryKind kind) {
  switch (kind) {
    case LibraryKind::Realistic: return "realistic";
    case LibraryKind::PrefixIds: return "prefix-ids";
    case LibraryKind::SpelledIds: return "spelled-ids";
    case LibraryKind::Tiny: return "tiny";
    case LibraryKind::BigPhrase: return "big-phrase";
    case LibraryKind::DistinctCategories: return "categories";
  }
  return "realistic";
}

// The kind of that name, or none.
inline std::optional<LibraryKind> kind_named(std::string_view name) {
  for (LibraryKind kind : {LibraryKind::Realistic, LibraryKind::PrefixIds,
                           LibraryKind::SpelledIds, LibraryKind::Tiny,
                           LibraryKind::BigPhrase, LibraryKind::DistinctCategories}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// "lib-v<version>-<count>.db" for the realistic kind (the cached libraries of
// the main tables), "lib-v<version>-<kind>-<count>.db" for the others.
inline std::string library_file_name(std::uint64_t count,
                                     LibraryKind kind = LibraryKind::Realistic) {
  std::string name = "lib-v" + std::to_string(SHAPE_VERSION) + "-";
  if (kind != LibraryKind::Realistic) name += std::string(kind_name(kind)) + "-";
  return name + std::to_string(count) + ".db";
}

// The big-phrase kind's one big snippet: visible, bound to this text, its
// phrase plain sentences of this many bytes.
inline constexpr std::string_view BIG_PHRASE_BINDING = ";benchbig";
inline constexpr std::size_t BIG_PHRASE_BYTES = 50 * 1000 * 1000;

// A visible snippet with a list fill-in (the choice list "Priority") and a
// date fill-in ("Due"), a {{cursor}} and a {{date}}, bound to this text.
inline constexpr std::string_view RENDER_PROBE_BINDING = ";benchrender";
// The `values` object that answers both of its fill-ins.
inline constexpr std::string_view RENDER_PROBE_VALUES =
    R"({"Priority":"High","Due":"2025-03-04"})";

// A visible snippet of ordinary text, about 600 characters long.
inline constexpr std::string_view GET_PROBE_BINDING = ";benchget";

// Words of the generated text: the single word matches about a quarter of
// the visible snippets (also inside "scheduled" and "rescheduled"); the three
// words together narrow that to about six percent.
inline constexpr std::string_view ONE_WORD_QUERY = "schedule";
inline constexpr std::string_view THREE_WORD_QUERY = "please confirm schedule";

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_LIBRARY_SHAPE_H_
