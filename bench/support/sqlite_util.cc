/*
 * Wraps single SQLite calls so that a failure comes back as a Result with SQLite's message. The
 * functions keep no state; the connection, and any statement passed in, stay with the caller.
 */
#include "support/sqlite_util.h"

namespace lumaket::bench {

Result<storage::SqliteStatement> prepare_statement(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Passing the length means `sql` need not end in a zero byte. Only the first statement is
  // compiled, and text after it is ignored.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  storage::SqliteStatement stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  // SQLite reports success but gives no statement when the text is empty or just a comment.
  if (!stmt) return fail("no statement in: " + std::string(sql));
  return stmt;
}

Result<void> bind_param(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text) {
  if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  return {};
}

Result<void> bind_param(sqlite3* db, sqlite3_stmt* stmt, int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return {};
}

Result<void> step_and_reset(sqlite3* db, sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  // Runs on failure too, so the statement can be used again; `rc` was saved beforehand to decide
  // the result.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return {};
}

Result<void> execute_script(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before SQLite's buffer is freed; freeing a null pointer does nothing.
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

Result<std::vector<std::string>> column_texts(sqlite3* db, const std::string& sql) {
  auto stmt = prepare_statement(db, sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> texts;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    // SQL NULL becomes an empty string, which keeps one entry per row.
    texts.emplace_back(p != nullptr ? p : "");
  }
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return texts;
}

}  // namespace lumaket::bench
