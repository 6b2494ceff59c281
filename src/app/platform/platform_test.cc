// What the platform layer guarantees on every system.
#include "app/platform/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_library.h"

namespace lumaket::app::platform {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::read_file_bytes;
using lumaket::testing::TempFolder;

TEST(OpenSharedAppend, SinksOnOneFileAppendInTurn) {
  TempFolder folder;
  const auto file = folder.path() / "shared.log";
  auto first = open_shared_append(file);
  auto second = open_shared_append(file);
  ASSERT_TRUE(first && second);
  first->append("one\n");
  second->append("two\n");
  // The first sink last wrote up to byte 4. If it kept its own position, this record would land on
  // top of "two"; it must go to the current end, byte 8, which makes 4 + 4 + 6 = 14 bytes.
  first->append("three\n");
  EXPECT_EQ(read_file_bytes(file), "one\ntwo\nthree\n");
  EXPECT_EQ(platform::file_size(file), 14u);
  EXPECT_EQ(open_shared_append(folder.path()), nullptr);  // a folder
  EXPECT_EQ(platform::file_size(folder.path()), std::nullopt);
}

TEST(RenameOver, ReplacesTarget) {
  TempFolder folder;
  // The returned sink is a temporary that goes at the end of the statement, so this test holds
  // neither file open during the rename.
  open_shared_append(folder.path() / "from")->append("new");
  open_shared_append(folder.path() / "to")->append("old");
  ASSERT_TRUE(rename_over(folder.path() / "from", folder.path() / "to"));
  EXPECT_FALSE(path_exists(folder.path() / "from"));
  EXPECT_EQ(read_file_bytes(folder.path() / "to"), "new");
  // The first rename used up the source, so the same call must now fail and leave the target
  // alone.
  const auto missing = rename_over(folder.path() / "from", folder.path() / "to");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain(), "");
}

TEST(CreateFolders, CreatesParentsAndReportsTheSystemMessage) {
  TempFolder folder;
  EXPECT_TRUE(create_folders(folder.path() / "a" / "b" / "c"));
  EXPECT_TRUE(path_exists(folder.path() / "a" / "b" / "c"));
  EXPECT_TRUE(create_folders(folder.path() / "a"));       // already there
  // The path ends in an empty component, so on Windows "d" is made first and the same folder with
  // its separator is then found to exist, which counts as success.
  EXPECT_TRUE(create_folders(folder.path() / "d" / ""));  // a trailing separator
  EXPECT_TRUE(path_exists(folder.path() / "d"));
  open_shared_append(folder.path() / "file")->append("x");
  const auto under_file = create_folders(folder.path() / "file" / "sub");
  ASSERT_FALSE(under_file);
  // The system's own text, without the line break Windows ends it with.
  const std::string message = under_file.error().chain();
  // Stops here on an empty message, since back() on an empty string is undefined.
  ASSERT_NE(message, "");
  EXPECT_NE(message.back(), '\n');
#ifndef _WIN32
  EXPECT_EQ(message, "Not a directory");
#endif
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app::platform
