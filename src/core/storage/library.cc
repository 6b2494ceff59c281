#include "core/storage/library.h"

#include <string>
#include <utility>

#include "core/storage/schema.h"
#include "core/text.h"

namespace lumaket::storage {

SnippetLibrary::SnippetLibrary(SqliteConnection db) : db_(std::move(db)) {}

std::string_view scope_text(SnippetScope scope) {
  switch (scope) {
    case SnippetScope::Shared: return "shared";
    case SnippetScope::Enterprise: return "enterprise";
    case SnippetScope::Personal: break;
  }
  return "personal";
}

SnippetScope read_scope(std::string_view text) {
  // Exact, case-sensitive: "Enterprise" is not the application's word, so it
  // must not make a snippet read-only or hide it.
  if (text == "shared") return SnippetScope::Shared;
  if (text == "enterprise") return SnippetScope::Enterprise;
  return SnippetScope::Personal;
}

std::optional<std::string> first_enabled_binding(std::span<const Binding> bindings) {
  for (const auto& binding : bindings) {
    if (binding.enabled) return binding.value;
  }
  return std::nullopt;
}

namespace {

// SQLite keeps process-wide memory statistics by default, which puts a mutex
// and counters around every allocation it makes; nothing here reads them.
// Turned off before SQLite's first use in the process; once SQLite is
// initialised the call is refused, harmlessly.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Result<std::unique_ptr<SnippetLibrary>> open_snippet_database(std::string_view utf8_path,
                                                              const char* vfs_name) {
  configure_sqlite_once();
  const std::string path(utf8_path);
  // SQLite takes a NUL-terminated UTF-8 name; anything else would open some
  // other file than the one named.
  if (!is_valid_utf8(path) || path.find('\0') != std::string::npos) {
    return fail("failed to open " + shown(path), Error("Invalid path: " + shown(path)));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                           vfs_name);
  // SQLite usually hands back a connection even when opening fails; it is
  // owned at once so that it is closed on every path, after its message has
  // been copied.
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) {
    Error cause(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return fail("failed to open " + path, std::move(cause));
  }
  if (sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return fail("failed to open " + path, Error(sqlite3_errmsg(raw)));
  }
  auto schema = apply_schema(raw);
  if (!schema) return std::unexpected(std::move(schema.error()));
  // Per-connection tuning that changes no stored byte and no answer, only
  // how fast whole-library reads run: sorts stay in memory instead of
  // spilling to temporary files, and pages are read through a memory map
  // instead of being copied into the page cache. Together they save about a
  // third of the CPU of a search or list_categories at 100,000 snippets
  // (bench/run). The map is capped at 32 MiB because mapped pages count as
  // resident: a whole-library read already holds about the library's size in
  // results, and mapping all of a large file as well would take the peak
  // past twice the file's size. A larger page cache was measured too and
  // dropped: on top of these it saved no CPU worth its memory. A setting
  // SQLite refuses is harmless, so a failure is ignored.
  sqlite3_exec(raw, "PRAGMA mmap_size = 33554432; PRAGMA temp_store = MEMORY;", nullptr,
               nullptr, nullptr);
  return std::make_unique<SnippetLibrary>(std::move(db));
}

}  // namespace lumaket::storage
