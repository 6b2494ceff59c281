// The snapshot on systems that let an open file be renamed over or deleted.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/storage/library.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::insert_snippet;
using lumaket::testing::TempLibrary;

// A snapshot read before the file went must not answer for it.
TEST(SnapshotReads, FailOnceTheFileWasDeleted) {
  TempLibrary lib;
  lib.library().set_snapshot_reads(true);
  insert_snippet(lib, {.title = "First"});
  ASSERT_TRUE(lib.library().search("first"));
  ASSERT_TRUE(lib.library().listing());
  std::filesystem::remove(lib.path());
  auto found = lib.library().search("first");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), LIBRARY_MOVED_MESSAGE);
  auto listed = lib.library().listing();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), LIBRARY_MOVED_MESSAGE);
  auto names = lib.library().listing_category_names();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message(), LIBRARY_MOVED_MESSAGE);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
