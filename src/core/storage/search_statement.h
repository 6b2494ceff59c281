#ifndef LUMAKET_CORE_STORAGE_SEARCH_STATEMENT_H_
#define LUMAKET_CORE_STORAGE_SEARCH_STATEMENT_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The statement find_snippets runs and the parameters it binds, shared with
// the benchmark's SQL floor so that both time the very same SQL.
namespace lumaket::storage {

// "%word%" with the LIKE wildcards and the escape character escaped, so a
// word matches itself literally anywhere in a field.
std::string like_pattern(std::string_view word);

// like_pattern of each word, in order: the parameters of search_statement.
std::vector<std::string> like_patterns(std::span<const std::string_view> words);

// The WHERE conditions of search_statement: each word is its own group of
// conditions over the four places it may occur (snippets aliased "s"), all
// groups must hold; parameter ?i is the pattern of word i.
std::string search_conditions(std::size_t word_count);

// One statement for any number of words: each word is its own group of
// conditions over the four places it may occur, all groups must hold;
// parameter ?i is the pattern of word i.
std::string search_statement(std::size_t word_count);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SEARCH_STATEMENT_H_
