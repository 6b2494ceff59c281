// When the library reads its snapshot again. A reload costs about what the
// statements cost for one request (several times that for many small rows),
// and then answers every request cheaply until the library changes: it pays
// once it serves two requests. Under a writer that commits between most
// requests it would serve one and be wasted, while holding its memory, so
// then the statements answer until the library holds still.
#include <mutex>
#include <new>
#include <utility>

#include "core/storage/library.h"
#include "core/storage/snapshot.h"
#include "core/storage/statement.h"

namespace lumaket::storage {
namespace {

Result<std::int64_t> read_data_version(sqlite3* db) {
  auto stmt = prepare(db, "PRAGMA data_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sqlite_error(db));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

// The snapshot, or why it could not be read. Running out of memory while
// reading it is such a reason: the partial snapshot is released as the
// failure unwinds, and the statements, which need far less at once, answer.
Result<std::shared_ptr<const LibrarySnapshot>> load_snapshot(
    sqlite3* db, std::int64_t data_version, std::shared_ptr<const LibrarySnapshot> previous) {
  try {
    return LibrarySnapshot::load(db, data_version, std::move(previous));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while reading the snapshot");
  }
}

}  // namespace

void SnippetLibrary::drop_snapshot() {
  snapshot_.reset();
  snapshot_category_names_.reset();
  checked_word_counts_.clear();
}

std::shared_ptr<const LibrarySnapshot> SnippetLibrary::snapshot_for_request(sqlite3* db) {
  if (std::exchange(statements_next_, false)) return nullptr;
  auto version = read_data_version(db);
  if (!version) return nullptr;
  const LibraryState state{*version, own_commits_};
  const bool held_still = last_state_ == state;
  last_state_ = state;
  if (snapshot_ && snapshot_->data_version() == state.first && snapshot_commits_ == state.second) {
    ++snapshot_served_;
    return snapshot_;
  }
  if (snapshot_) {
    // A snapshot that answered one request before the library changed
    // again: the next would likely fare no better.
    reload_at_once_ = snapshot_served_ >= 2;
    if (!reload_at_once_) drop_snapshot();
  }
  if ((!reload_at_once_ && !held_still) || failed_state_ == state) return nullptr;
  // The old snapshot is emptied before the new one is read, and its memory
  // reused, so that two are never held at once.
  std::shared_ptr<const LibrarySnapshot> previous = std::move(snapshot_);
  drop_snapshot();
  auto loaded = load_snapshot(db, state.first, std::move(previous));
  if (!loaded) {
    failed_state_ = state;
    return nullptr;
  }
  snapshot_ = std::move(*loaded);
  snapshot_commits_ = state.second;
  snapshot_served_ = 1;
  return snapshot_;
}

}  // namespace lumaket::storage
