#ifndef LUMAKET_CORE_STORAGE_SEARCH_STATEMENT_H_
#define LUMAKET_CORE_STORAGE_SEARCH_STATEMENT_H_

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// The statement find_snippets runs and the parameters it binds, shared with
// the snapshot's questions to SQLite and with the benchmark's SQL floor, so
// that all of them use the very same SQL.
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

// The same conditions nested as a balanced tree of ANDs instead of one
// chain: they hold for exactly the same rows, but the expression is about
// log2(word_count) deep instead of word_count, so a statement that adds
// terms of its own around them is never refused where search_statement is
// taken.
std::string balanced_search_conditions(std::size_t word_count);

// One statement for any number of words: each word is its own group of
// conditions over the four places it may occur, all groups must hold;
// parameter ?i is the pattern of word i.
std::string search_statement(std::size_t word_count);

// search_statement(word_count).size(), without building it.
std::size_t search_statement_length(std::size_t word_count);

// Past this many words, the connection's limits on expression depth or on
// parameters refuse search_statement whatever the words are, so SQLite
// stops reading it within its first search_word_ceiling(db) groups.
// SIZE_MAX when the connection sets neither limit.
std::size_t search_word_ceiling(sqlite3* db);

// For a query of `word_count` words, more than search_word_ceiling(db): the
// error SQLite gives when asked to prepare search_statement(word_count),
// found without building more of it than SQLite reads before refusing (the
// whole statement of millions of words would take gigabytes). SQLite checks
// a statement's length before reading it, so one longer than the
// connection's limit gets its "statement too long"; any other is refused
// while its first groups are read. None when SQLite would take it after
// all; the caller then builds the whole statement.
std::optional<Error> search_statement_refusal(sqlite3* db, std::size_t word_count);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SEARCH_STATEMENT_H_
