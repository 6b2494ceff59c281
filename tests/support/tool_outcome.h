#ifndef LUMAKET_TESTS_SUPPORT_TOOL_OUTCOME_H_
#define LUMAKET_TESTS_SUPPORT_TOOL_OUTCOME_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/storage/library.h"
#include "mcp/tool_outcome.h"

// Small helpers for calling tool handlers directly.
namespace lumaket::testing {

// `text` read as the server reads a request, so 20.0 and 2e1 are doubles and
// a repeated key keeps its last value. Records a test failure on bad JSON.
inline nlohmann::json json_value(std::string_view text) {
  auto value = read_json(text);
  if (!value) {
    ADD_FAILURE() << "bad JSON in test: " << text << ": " << value.error().chain();
    return nlohmann::json::object();
  }
  return std::move(*value);
}

// A handler's outcome as one comparable line: the compact result as the wire
// would carry it, or "error: " and the message for the assistant. A result
// must be written exactly as write_compact writes its value, and its text
// copy exactly as write_indented does, quoted: a test failure if not.
inline std::string outcome_text(const mcp::ToolOutcome& outcome) {
  if (!outcome) return "error: " + outcome.error().message;
  const nlohmann::json value = json_value(outcome->compact());
  EXPECT_EQ(outcome->compact(), write_compact(value));
  EXPECT_EQ(outcome->quoted_text(), mcp::json_string(write_indented(value)));
  return outcome->compact();
}

// A handler's outcome with the write it holds committed, as the tools/call
// envelope commits it once the reply is built; a COMMIT that fails becomes
// the outcome's failure.
inline mcp::ToolOutcome committed(mcp::ToolOutcome outcome) {
  if (!outcome || !outcome->uncommitted) return outcome;
  auto done = outcome->uncommitted->commit();
  outcome->uncommitted.reset();
  if (!done) return std::unexpected(mcp::ToolError{done.error().message()});
  return outcome;
}

// A successful handler's result as a value, to look into.
inline nlohmann::json outcome_value(const mcp::ToolOutcome& outcome) {
  if (!outcome) {
    ADD_FAILURE() << "the tool failed: " << outcome.error().message;
    return nlohmann::json::object();
  }
  return json_value(outcome->compact());
}

// A library on a fresh in-memory database holding only what `sql` creates.
// Its connection has never seen the library schema, so every statement that
// names a missing table fails when it is prepared: a dependable storage
// failure, unlike a table dropped under an open connection, which SQLite
// reports only while stepping.
inline std::unique_ptr<storage::SnippetLibrary> library_with_tables(std::string_view sql) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  storage::SqliteConnection db(raw);
  char* message = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(raw, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    ADD_FAILURE() << "exec " << sql << ": " << (message ? message : "unknown error");
  sqlite3_free(message);
  return std::make_unique<storage::SnippetLibrary>(std::move(db));
}

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_TOOL_OUTCOME_H_
