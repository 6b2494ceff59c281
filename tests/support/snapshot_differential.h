#ifndef LUMAKET_TESTS_SUPPORT_SNAPSHOT_DIFFERENTIAL_H_
#define LUMAKET_TESTS_SUPPORT_SNAPSHOT_DIFFERENTIAL_H_

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// SQL that gives `snippets` columns of its own named like its row id
// (rowid, _rowid_, oid, in any case; one, two or all three of the names),
// holding NULL, one value, or distinct values in another order than the
// row ids.
std::string generated_rowid_columns_sql(Choices& choices);

// Which query lengths to generate. Both include, now and then, queries of
// about as many words as SQLite's expression depth allows, on either side
// of the limit; `any` also includes queries of far more words (both ways
// must refuse them alike at prepare, before a row is read), which the
// fuzzer leaves to the tests.
enum class QueryLengths { any, within_expression_depth };

// Arguments of a search_snippets call: queries of zero to many words with
// wildcards, backslashes, NUL and case variants; categories; limits.
nlohmann::json generated_search_arguments(Choices& choices,
                                          QueryLengths lengths = QueryLengths::any);

// The reply of the tool ("search_snippets" or "list_categories") called with
// `arguments`, and the log records it wrote, one a line.
std::string run_tool(storage::SnippetLibrary& library, std::string_view tool,
                     const nlohmann::json& arguments);

// Calls the tool ("search_snippets" or "list_categories") twice, from the
// snapshot and through the statements, and compares the replies and the log
// records. Returns "" when they agree and the snapshot answered its call or
// stepped aside for a reason the library and the call allow (as `schema`, a
// connection to the same file, reads them): a snapshot that never answers
// fails the comparison. Else both sides' reply and records, or why the
// snapshot should have answered.
std::string compare_tool_call(storage::SnippetLibrary& library, std::string_view tool,
                              const nlohmann::json& arguments, sqlite3* schema);

// While it lives, every connection opened in the process reports the start
// of its category names statement here, so that a write by another
// connection can land between list_categories' read of the snippets and its
// read of the names. One at a time.
class CommitBetweenReads {
 public:
  CommitBetweenReads();
  ~CommitBetweenReads();
  CommitBetweenReads(const CommitBetweenReads&) = delete;
  CommitBetweenReads& operator=(const CommitBetweenReads&) = delete;
};

// list_categories from the snapshot, then through the statements, each while
// another connection (`writer`) commits a generated write between its two
// reads (or, when the snapshot already holds the names and so never reads
// them, after the call): each answer, with its log records, must be the
// statements' answer in the state before that write, since both reads come
// from one state. Returns "" when they agree, else both answers. Needs a
// live CommitBetweenReads that was made before the library was opened.
std::string compare_list_categories_across_commit(storage::SnippetLibrary& library,
                                                  sqlite3* writer, Choices& choices);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_SNAPSHOT_DIFFERENTIAL_H_
