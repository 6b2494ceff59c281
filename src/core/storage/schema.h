#ifndef LUMAKET_CORE_STORAGE_SCHEMA_H_
#define LUMAKET_CORE_STORAGE_SCHEMA_H_

#include <sqlite3.h>

#include "core/error.h"

namespace lumaket::storage {

// The schema version this build writes and fully accepts.
inline constexpr long long SCHEMA_VERSION = 1;

// Brings a freshly opened read-write connection to schema version 1: refuses
// a file of a newer version before writing anything, then creates whatever
// table or index is missing (WAL journal, foreign keys on), and seeds the
// default categories only when the file is first taken to version 1. No
// transaction surrounds the steps; each is idempotent, so an interrupted run
// is completed by the next open. SQLite's errors are returned unchanged.
Result<void> apply_schema(sqlite3* db);

// Fails with "this library was written by a newer version of Lumaket
// (schema N); update Lumaket to open it" when the file's stored version is
// above SCHEMA_VERSION, or with SQLite's error when it cannot be read.
// Writes nothing.
Result<void> check_schema_version(sqlite3* db);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SCHEMA_H_
