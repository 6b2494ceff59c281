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
  lib.library().set_read_path(testing::comparison_path(true));
  insert_snippet(lib, {.title = "First"});
  ASSERT_TRUE(lib.library().find_snippets("first"));
  ASSERT_TRUE(lib.library().category_listing());
  std::filesystem::remove(lib.path());
  auto found = lib.library().find_snippets("first");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), LIBRARY_MOVED_MESSAGE);
  auto listing = lib.library().category_listing();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message(), LIBRARY_MOVED_MESSAGE);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
