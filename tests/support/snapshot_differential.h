#ifndef LUMAKET_TESTS_SUPPORT_SNAPSHOT_DIFFERENTIAL_H_
#define LUMAKET_TESTS_SUPPORT_SNAPSHOT_DIFFERENTIAL_H_

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"

// Generated libraries and requests for comparing the answers of the
// library's snapshot with those of the statements, shared by the tests and
// the fuzzer.
namespace lumaket::testing {

// Choices drawn from fuzz input, or from a seed when the input runs out (or
// there is none).
class Choices {
 public:
  explicit Choices(std::uint64_t seed) : state_(seed) {}
  Choices(std::span<const std::uint8_t> data, std::uint64_t seed) : data_(data), state_(seed) {}

  // A number in [0, n), n > 0.
  std::uint32_t below(std::uint32_t n);
  bool percent(std::uint32_t p) { return below(100) < p; }
  template <typename T, std::size_t N>
  const T& pick(const T (&pool)[N]) { return pool[below(N)]; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t state_;
};

// SQL that inserts `snippets` generated snippets and their bindings into a
// library: many ties in favourite, category and title, letter case inside
// and outside ASCII, NUL, U+FFFE and wildcard characters in fields, rows
// unreadable in every way, bindings of other kinds, disabled, orphaned, or
// holding numbers and blobs. Run it with foreign keys off.
std::string generated_rows_sql(Choices& choices, int snippets);

// SQL for one write by another process: updates, inserts and deletes of
// snippets, bindings and categories.
std::string generated_write_sql(Choices& choices);

// Which query lengths to generate: `any` includes queries of more words than
// SQLite's expression depth allows (both ways must refuse them alike at
// prepare, before a row is read). Preparing one costs more than all other
// requests of a fuzz input together, so the fuzzer leaves them to the tests.
enum class QueryLengths { any, within_expression_depth };

// Arguments of a search_snippets call: queries of zero to many words with
// wildcards, backslashes, NUL and case variants; categories; limits.
nlohmann::json generated_search_arguments(Choices& choices,
                                          QueryLengths lengths = QueryLengths::any);

// Calls the tool ("search_snippets" or "list_categories") twice, from the
// snapshot and through the statements, and compares the replies and the log
// records. Returns "" when they agree, else both sides' reply and records.
std::string compare_tool_call(storage::SnippetLibrary& library, std::string_view tool,
                              const nlohmann::json& arguments);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_SNAPSHOT_DIFFERENTIAL_H_
