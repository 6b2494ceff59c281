#ifndef LUMAKET_BENCH_GEN_LIBRARY_WRITER_H_
#define LUMAKET_BENCH_GEN_LIBRARY_WRITER_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "core/error.h"
#include "library_shape.h"

namespace lumaket::bench {

// What a generated library holds; printed by the generator so a reader of the
// figures knows how much work each request had.
struct LibraryStats {
  std::uint64_t snippets = 0;
  std::uint64_t visible = 0;  // enabled, not enterprise, not clinical
  std::uint64_t bindings = 0;
  std::uint64_t choice_lists = 0;
  std::uint64_t phrase_bytes = 0;
  std::uint64_t with_fill_ins = 0;
  std::uint64_t one_word_matches = 0;    // visible snippets the one-word query finds
  std::uint64_t three_word_matches = 0;  // and the three-word query
};

// Inserts `count` snippets of `kind` with their bindings, the choice lists
// and a few extra category names into `db`, which already has the server's
// schema, in one transaction. The same count and kind always give the same
// rows; the probe snippets of library_shape.h sit in the middle of the
// library.
Result<LibraryStats> write_library(sqlite3* db, std::uint64_t count,
                                   LibraryKind kind = LibraryKind::Realistic);

// One line: the counts above.
std::string describe(const LibraryStats& stats);

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_GEN_LIBRARY_WRITER_H_
