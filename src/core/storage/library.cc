#include "core/storage/library.h"

#include <cassert>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/storage/schema.h"
#include "core/text.h"

namespace lumaket::storage {

SnippetLibrary::SnippetLibrary(SqliteConnection db) : db_(std::move(db)) {
  // Every commit of this connection, whichever code path wrote, makes the
  // snapshot stale; PRAGMA data_version only tells other connections'.
  if (db_) {
    sqlite3_commit_hook(
        db_.get(),
        [](void* library) {
          static_cast<SnippetLibrary*>(library)->snapshots_.note_own_commit();
          return 0;
        },
        this);
  }
}

SnippetLibrary::~SnippetLibrary() { close_connection(); }

SnippetLibrary::Hold::Hold(SnippetLibrary& library) : library_(&library), lock_(library.mutex_) {
  ++library_->holds_;
}

SnippetLibrary::Hold::Hold(Hold&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)), lock_(std::move(other.lock_)) {}

SnippetLibrary::Hold::~Hold() {
  if (library_ == nullptr) return;
  // Still under the lock, which is released after this body.
  if (--library_->holds_ == 0 && library_->moved_) library_->close_connection();
}

Result<sqlite3*> SnippetLibrary::connection() {
  assert(holds_ > 0);
  // Asked anew each time until the answer is "moved": another program may
  // rename a new library over the path, or delete the file, at any moment.
  if (!moved_ && file_has_moved(db_.get())) {
    moved_ = true;
    log(LogLevel::Warn, LOG_TARGET_STORAGE,
        "the library file was moved or deleted; its connection is closed without a checkpoint, "
        "leaving the journal at its path to the file there now");
  }
  if (moved_) return fail(std::string(LIBRARY_MOVED_MESSAGE));
  return db_.get();
}

void SnippetLibrary::close_connection() noexcept {
  sqlite3* db = db_.get();
  if (db == nullptr) return;
  assert(holds_ == 0);
  // Every statement is finalized by the operation that prepared it. A
  // transaction left open (a ROLLBACK that failed) is rolled back by the
  // close itself.
  assert(sqlite3_next_stmt(db, nullptr) == nullptr);
  // Asked right before the close, which asks once more before its
  // checkpoint. A file renamed over the path after that still loses the
  // -wal and -shm names to a close that found the old one in place: no
  // call tells which file a name belongs to at the moment it is deleted.
  if (moved_ || file_has_moved(db)) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  db_.reset();
  // Nothing reads the snapshot again; its memory goes with the connection.
  snapshots_.release();
}

bool file_has_moved(sqlite3* db) {
  // SQLite compares the file at the path with the one it holds open (on
  // systems that let an open file be renamed over or deleted; elsewhere the
  // VFS answers with an error, and the file is where it was).
  int moved = 0;
  return db != nullptr &&
         sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

std::string file_uri(std::string_view path) {
  // An absolute path goes after an empty authority ("file://" + "/x"), so a
  // path that itself begins with "//" is not read as a host name.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    switch (c) {
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return uri;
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
  // Opened with URI names allowed, so the path itself goes in as a URI: a
  // path handed over raw would let "file:...?mode=memory" in a file name
  // open some other database than the file that was checked.
  int rc = sqlite3_open_v2(file_uri(path).c_str(), &raw,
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
  // A setting of this connection that changes no stored byte and no answer,
  // only the cost of whole-library reads (the snapshot's, and the
  // statements' when they answer): sorts stay in memory instead of spilling
  // to temporary files. Pages are not memory-mapped: mapped pages count as
  // resident, and with the snapshot holding what searches need, a map would
  // add most of the file to the peak for no measurable gain. A setting SQLite
  // refuses is harmless, so a failure is ignored.
  sqlite3_exec(raw, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
  return std::make_unique<SnippetLibrary>(std::move(db));
}

}  // namespace lumaket::storage
