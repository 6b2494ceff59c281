/*
 * Opens a private copy of a library through the fault VFS and reads back what an operation left on
 * disk. The constructor copies the base file, opens the copy and zeroes the fault counts, so a
 * fault is to be planned after construction. crash_copy then duplicates the files while the
 * connection may still be open, and library_contents and integrity turn a file into text that can
 * be compared. Fault counts and plan belong to the VFS, not to the object, so two libraries alive
 * at once share them.
 */
#include "support/faulty_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <system_error>

namespace lumaket::testing {
namespace {

// Write, Lock and ShmLock have two rows each, since such a call can fail in two ways that SQLite
// handles differently. The name is stored beside the code because an SQLITE_ macro leaves only its
// number at run time.
constexpr DiskFault DISK_FAULTS[] = {
    {FaultKind::Open, SQLITE_CANTOPEN, "SQLITE_CANTOPEN"},
    {FaultKind::Delete, SQLITE_IOERR_DELETE, "SQLITE_IOERR_DELETE"},
    {FaultKind::Access, SQLITE_IOERR_ACCESS, "SQLITE_IOERR_ACCESS"},
    {FaultKind::Read, SQLITE_IOERR_READ, "SQLITE_IOERR_READ"},
    {FaultKind::Write, SQLITE_IOERR_WRITE, "SQLITE_IOERR_WRITE"},
    {FaultKind::Write, SQLITE_FULL, "SQLITE_FULL"},
    {FaultKind::Truncate, SQLITE_IOERR_TRUNCATE, "SQLITE_IOERR_TRUNCATE"},
    {FaultKind::Sync, SQLITE_IOERR_FSYNC, "SQLITE_IOERR_FSYNC"},
    {FaultKind::FileSize, SQLITE_IOERR_FSTAT, "SQLITE_IOERR_FSTAT"},
    {FaultKind::Lock, SQLITE_BUSY, "SQLITE_BUSY"},
    {FaultKind::Lock, SQLITE_IOERR_LOCK, "SQLITE_IOERR_LOCK"},
    {FaultKind::CheckReservedLock, SQLITE_IOERR_CHECKRESERVEDLOCK,
     "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {FaultKind::Fetch, SQLITE_IOERR_MMAP, "SQLITE_IOERR_MMAP"},
    {FaultKind::ShmMap, SQLITE_IOERR_SHMMAP, "SQLITE_IOERR_SHMMAP"},
    {FaultKind::ShmLock, SQLITE_BUSY, "SQLITE_BUSY"},
    {FaultKind::ShmLock, SQLITE_IOERR_SHMLOCK, "SQLITE_IOERR_SHMLOCK"},
};

// SQLite takes file names as UTF-8. In C++20 u8string() holds char8_t, which does not convert to
// std::string, so the bytes are copied across.
std::string utf8_of(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// `file` with `suffix` appended to its name (SQLite's "-wal" and "-shm").
std::filesystem::path with_suffix(const std::filesystem::path& file, const char* suffix) {
  std::filesystem::path named = file;
  // += joins without a separator, giving "lumaket.db-wal"; / would give "lumaket.db/-wal".
  named += suffix;
  return named;
}

}  // namespace

std::span<const DiskFault> disk_faults() { return DISK_FAULTS; }

std::string describe(const DiskFault& fault, int nth, bool persistent) {
  return std::string(fault_kind_name(fault.kind)) + " " + std::string(fault.error_name) + " #" +
         std::to_string(nth) + (persistent ? " persistent" : " transient");
}

void checkpoint(TempLibrary& lib, std::string_view sql) {
  if (!sql.empty()) lib.exec(sql);
  // Comes after `sql`, so that its commits are folded in too.
  lib.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

FaultyLibrary::FaultyLibrary(const std::filesystem::path& base)
    : path_(folder_.path() / "lumaket.db") {
  std::error_code ec;
  // Only the main file is copied: commits still in the WAL of `base` would be left behind, which
  // is why checkpoint comes first.
  std::filesystem::copy_file(base, path_, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << utf8_of(base) << ": " << ec.message();
  // A plan left by an earlier test would otherwise fail the opening below.
  reset_faults();
  auto opened = storage::open_snippet_database(utf8_of(path_), fault_vfs_name());
  if (opened) {
    library_ = std::move(*opened);
  } else {
    ADD_FAILURE() << "open through the fault VFS: " << opened.error().chain();
    // Keeps library_ non-null, so a test that goes on after the recorded failure meets errors from
    // a database without tables, not a null pointer.
    sqlite3* bare = nullptr;
    sqlite3_open(":memory:", &bare);
    library_ = std::make_unique<storage::SnippetLibrary>(storage::SqliteConnection(bare));
  }
  // Opening made counted calls of its own; from here `nth` = 1 means the first call the test
  // causes.
  reset_faults();
}

FaultyLibrary::~FaultyLibrary() { library_.reset(); }

std::filesystem::path FaultyLibrary::crash_copy() {
  const std::filesystem::path copy = crash_folder_.path() / "lumaket.db";
  std::error_code ec;
  std::filesystem::copy_file(path_, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << utf8_of(path_) << ": " << ec.message();
  const auto wal = with_suffix(path_, "-wal");
  // There is no WAL once close() has removed it. The "-shm" file is left out, as SQLite rebuilds
  // it from the WAL.
  if (std::filesystem::exists(wal, ec)) {
    std::filesystem::copy_file(wal, with_suffix(copy, "-wal"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << utf8_of(wal) << ": " << ec.message();
  }
  return copy;
}

std::string library_contents(const std::filesystem::path& file) {
  // The inner ORDER BYs make the text independent of row order. group_concat over no rows is NULL,
  // and NULL would swallow the whole || chain, hence each coalesce. A snippet line reads like
  // "Sig|Work|Regards|personal|1|0|3|text:;sig:1".
  return query_file_text(
      file,
      "SELECT coalesce((SELECT group_concat(line, char(10)) FROM (SELECT s.title || '|' || "
      "s.category || '|' || s.replacement || '|' || s.scope || '|' || s.enabled || '|' || "
      "s.favorite || '|' || s.version || '|' || coalesce((SELECT group_concat(kind || ':' || "
      "value || ':' || enabled, ',') FROM (SELECT kind, value, enabled FROM bindings b WHERE "
      "b.snippet_id = s.id ORDER BY kind, value)), '') AS line FROM snippets s ORDER BY line)), "
      "'') || char(10) || 'categories: ' || coalesce((SELECT group_concat(name, ',') FROM "
      "(SELECT name FROM categories ORDER BY name)), '') || char(10) || 'orphaned bindings: ' "
      "|| (SELECT count(*) FROM bindings WHERE snippet_id NOT IN (SELECT id FROM snippets))");
}

std::string integrity(const std::filesystem::path& file) {
  return query_file_text(file, "PRAGMA integrity_check");
}

}  // namespace lumaket::testing
