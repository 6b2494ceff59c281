/*
 * Turns SQLite's return codes and loosely typed columns into Results that carry either a value or
 * a readable reason. A statement is prepared, its parameters are bound, and it is stepped before
 * its columns are read. The text and UUID readers go through one checked view of the stored bytes,
 * and the flag reader builds on the integer reader. Type mismatches are refused rather than left
 * to SQLite's silent conversions.
 */
#include "core/storage/statement.h"

#include <limits>

#include "core/text.h"

namespace lumaket::storage {
namespace {

// Enough of an offending value to recognise it in a log line.
constexpr std::size_t SHOWN_VALUE_CHARS = 40;

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_BLOB: return "blob";
    case SQLITE_NULL: return "NULL";
    // SQLite has five storage classes, so what reaches here from a column is SQLITE_TEXT.
    default: return "text";
  }
}

Error column_error(int index, std::string_view name, std::string_view why) {
  return Error("column " + std::string(name) + " at index " + std::to_string(index) + ": " +
               std::string(why));
}

Error wrong_type(int index, std::string_view name, std::string_view expected, int found) {
  return column_error(index, name,
                      "expected " + std::string(expected) + ", found " +
                          std::string(type_name(found)));
}

}  // namespace

// The message belongs to the connection's most recent call, so read it before making another call
// on the same connection.
Error sqlite_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The explicit length means `sql` need not end in a NUL.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Owned at once, so that the statement is released on every path.
  SqliteStatement stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db));
  // Empty or comment-only text compiles with SQLITE_OK but yields a null statement.
  if (!stmt) return fail("the SQL text holds no statement");
  return stmt;
}

Result<void> bind_text(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(sqlite_error(db));
  }
  return {};
}

Result<void> bind_int64(sqlite3* db, sqlite3_stmt* stmt, int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK) return std::unexpected(sqlite_error(db));
  return {};
}

Result<void> bind_texts(sqlite3* db, sqlite3_stmt* stmt, std::span<const std::string> params) {
  int index = 1;
  for (const auto& param : params) {
    // The first failure ends the loop, and parameters bound before it stay bound.
    auto bound = bind_text(db, stmt, index++, param);
    if (!bound) return bound;
  }
  return {};
}

Result<void> step_done(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return {};
  // The statement is not reset here, so after a row it stays active until its owner resets or
  // finalizes it.
  if (rc == SQLITE_ROW) return fail("the statement returned a row where none was expected");
  return std::unexpected(sqlite_error(db));
}

Result<void> execute(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  // Execution stops at the first failing statement; earlier ones keep their effect unless an
  // enclosing transaction is rolled back.
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // SQLite may leave `message` null, for instance when it cannot allocate it; the code's generic
  // text then stands in.
  Error error(message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<std::string_view> column_text_view(sqlite3_stmt* stmt, int index, std::string_view name) {
  // The type is read first because fetching a value may convert it, after which the reported type
  // is undefined.
  int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_TEXT) return std::unexpected(wrong_type(index, name, "text", type));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // Asked for after the text, so that the count is of the UTF-8 bytes just returned.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
  std::string_view text = bytes != nullptr ? std::string_view(bytes, size) : std::string_view();
  if (!is_valid_utf8(text)) {
    return std::unexpected(column_error(index, name, "text is not valid UTF-8"));
  }
  return text;
}

Result<std::string> column_text(sqlite3_stmt* stmt, int index, std::string_view name) {
  auto text = column_text_view(stmt, index, name);
  if (!text) return std::unexpected(std::move(text.error()));
  // The copy outlives the next step, unlike the view.
  return std::string(*text);
}

Result<Uuid> column_uuid(sqlite3_stmt* stmt, int index, std::string_view name) {
  auto text = column_text_view(stmt, index, name);
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = parse_uuid(*text);
  if (!id) {
    std::string_view value = *text;
    value = value.substr(0, prefix_bytes(value, SHOWN_VALUE_CHARS));
    return std::unexpected(
        column_error(index, name, "\"" + std::string(value) + "\" is not a UUID"));
  }
  return *id;
}

Result<bool> column_flag(sqlite3_stmt* stmt, int index, std::string_view name) {
  auto value = column_integer(stmt, index, name);
  if (!value) return std::unexpected(std::move(value.error()));
  // A flag is a 32-bit integer in the application's own model; a wider value
  // is damage, not a true.
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(column_error(
        index, name, "integer " + std::to_string(*value) + " is outside the 32-bit range"));
  }
  // Any nonzero value in range is true: 2 and -1 both give true, while 2147483648 has already
  // failed above.
  return *value != 0;
}

Result<std::int64_t> column_integer(sqlite3_stmt* stmt, int index, std::string_view name) {
  int type = sqlite3_column_type(stmt, index);
  // Without this check SQLite would convert: NULL would read as 0 and the real 1.5 as 1.
  if (type != SQLITE_INTEGER) return std::unexpected(wrong_type(index, name, "integer", type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
}

}  // namespace lumaket::storage
