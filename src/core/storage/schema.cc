#include "core/storage/schema.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/storage/statement.h"

namespace lumaket::storage {
namespace {

// Run as one batch; every CREATE tolerates what already exists, so the batch
// is safe on any library of this version and completes an interrupted one.
constexpr const char* SCHEMA_SCRIPT = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS snippets (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  replacement TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'personal',
  enabled INTEGER NOT NULL DEFAULT 1,
  favorite INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snippets_category ON snippets(category);
CREATE TABLE IF NOT EXISTS bindings (
  id TEXT PRIMARY KEY,
  snippet_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  FOREIGN KEY(snippet_id) REFERENCES snippets(id) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_bindings_kind_value ON bindings(kind, value);
CREATE INDEX IF NOT EXISTS idx_bindings_snippet ON bindings(snippet_id);
CREATE TABLE IF NOT EXISTS categories (
  name TEXT PRIMARY KEY COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS choice_lists (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  options TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

constexpr std::array<std::string_view, 4> DEFAULT_CATEGORIES = {"Work", "Email", "Signatures",
                                                                 "Personal"};

Result<std::int64_t> stored_version(sqlite3* db) {
  auto stmt = prepare(db, "PRAGMA user_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

// One statement per name: INSERT OR IGNORE leaves a name that is already
// there in any letter case alone, so a partly seeded file is completed.
Result<void> seed_default_categories(sqlite3* db) {
  for (std::string_view name : DEFAULT_CATEGORIES) {
    auto stmt = prepare(db, "INSERT OR IGNORE INTO categories(name) VALUES (?1)");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto bound = bind_text(db, stmt->get(), 1, name);
    if (!bound) return bound;
    auto done = step_done(db, stmt->get());
    if (!done) return done;
  }
  return {};
}

Result<void> refuse_newer(std::int64_t version) {
  if (version <= SCHEMA_VERSION) return {};
  return fail("this library was written by a newer version of Lumaket (schema " +
              std::to_string(version) + "); update Lumaket to open it");
}

}  // namespace

Result<void> check_schema_version(sqlite3* db) {
  auto version = stored_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  return refuse_newer(*version);
}

Result<void> apply_schema(sqlite3* db) {
  auto version = stored_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  // Checked before anything is written, so that a newer program's file is
  // left exactly as it was.
  if (auto supported = refuse_newer(*version); !supported) return supported;
  auto created = execute(db, SCHEMA_SCRIPT);
  if (!created) return created;
  if (*version == SCHEMA_VERSION) return {};
  // The defaults are seeded only on the way to version 1: a library that is
  // already there keeps whatever categories its user left in it.
  auto seeded = seed_default_categories(db);
  if (!seeded) return seeded;
  return execute(db, "PRAGMA user_version=1");
}

}  // namespace lumaket::storage
