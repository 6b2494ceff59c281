#ifndef LUMAKET_TESTS_SUPPORT_FAULTY_LIBRARY_H_
#define LUMAKET_TESTS_SUPPORT_FAULTY_LIBRARY_H_

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/storage/library.h"
#include "support/fault_vfs.h"
#include "support/temp_library.h"

namespace lumaket::testing {

// A failure a real disk gives for one kind of call, as the sweeps inject it.
struct DiskFault {
  FaultKind kind;
  int error;
  std::string_view error_name;
};

// Every kind the fault VFS can fail, each with the error a real disk gives:
// a read, write, sync, truncate or stat error, a full disk, a lock another
// process holds (SQLITE_BUSY) or a lock call that fails, a failing mapping.
std::span<const DiskFault> disk_faults();

// "write SQLITE_FULL #3 persistent": one fault point, for traces.
std::string describe(const DiskFault& fault, int nth, bool persistent);

// Runs `sql` on the plain connection of `lib` and folds its WAL back into
// the library file, so that copying "lumaket.db" alone copies the library.
void checkpoint(TempLibrary& lib, std::string_view sql = "");

// A copy of a library file in a fresh folder, opened through the fault VFS.
// Fault counts are reset once it is open, so they count only what the test
// does with it.
class FaultyLibrary {
 public:
  explicit FaultyLibrary(const std::filesystem::path& base);
  ~FaultyLibrary();
  FaultyLibrary(const FaultyLibrary&) = delete;
  FaultyLibrary& operator=(const FaultyLibrary&) = delete;

  // When opening failed (a test failure is recorded), a library whose every
  // call fails.
  storage::SnippetLibrary& library() { return *library_; }
  const std::filesystem::path& path() const { return path_; }

  // Closes the connection, which checkpoints and removes the WAL.
  void close() { library_.reset(); }

  // The library file and its WAL copied as a crash of the server at this
  // moment would leave them; the path of the copied library file, whose
  // first opening recovers the WAL.
  std::filesystem::path crash_copy();

 private:
  TempFolder folder_;
  TempFolder crash_folder_;
  std::filesystem::path path_;
  std::unique_ptr<storage::SnippetLibrary> library_;
};

// What `file` holds, read through a connection of its own: every snippet
// with its bindings, without ids and times, one line each in sorted order;
// the category names; and the count of bindings whose snippet is missing.
// Equal texts mean the same library as far as any save can tell.
std::string library_contents(const std::filesystem::path& file);

// PRAGMA integrity_check of `file` on a connection of its own ("ok").
std::string integrity(const std::filesystem::path& file);

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_FAULTY_LIBRARY_H_
