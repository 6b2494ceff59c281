// Windows refuses to rename over or delete a file that SQLite holds open (it
// opens without FILE_SHARE_DELETE), so the library cannot move while it is
// served; SQLite's moved-file check has nothing to report there.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "core/storage/library.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::exec_on_file;
using lumaket::testing::TempLibrary;

TEST(SnippetLibrary, AnOpenLibraryCannotBeMovedOrDeleted) {
  TempLibrary lib;
  ASSERT_TRUE(lib.library().list_snippets());
  const auto other = lib.folder() / "other.db";
  ASSERT_EQ(exec_on_file(other, "CREATE TABLE t(x)"), "");
  std::error_code renamed, removed;
  std::filesystem::rename(other, lib.path(), renamed);
  std::filesystem::remove(lib.path(), removed);
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(removed);
  EXPECT_TRUE(lib.library().list_snippets());
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
