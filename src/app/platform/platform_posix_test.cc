#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_library.h"

namespace lumaket::app::platform {
namespace {

using lumaket::testing::read_file_bytes;
using lumaket::testing::ScopedEnv;
using lumaket::testing::TempFolder;

TEST(KnownFolders, XdgVariablesElseHome) {
  const auto unset = std::nullopt;
  struct Case {
    std::optional<std::string> data, config, home;
    std::string expected;  // "local | roaming", or "fail"
  };
  const Case cases[] = {
      {"/x/data", "/x/config", "/h", "/x/data | /x/config"},
      {unset, unset, "/h", "/h/.local/share | /h/.config"},
      {"", "", "/h", "/h/.local/share | /h/.config"},
      {"/x/data", "/x/config", unset, "/x/data | /x/config"},
      {"/x/data", unset, unset, "fail"},
      {unset, "/x/config", "", "fail"},
      {unset, unset, unset, "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.value_or("<unset>") + " " + c.config.value_or("<unset>") + " " +
                 c.home.value_or("<unset>"));
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    const auto folders = known_folders();
    EXPECT_EQ(folders ? folders->local.string() + " | " + folders->roaming.string() : "fail",
              c.expected);
  }
}

TEST(PathToUtf8, OnlyValidUtf8) {
  EXPECT_EQ(path_to_utf8("/tmp/caf\xC3\xA9.db"), "/tmp/caf\xC3\xA9.db");
  EXPECT_EQ(path_to_utf8("/tmp/caf\xE9.db"), std::nullopt);
  EXPECT_EQ(shown_path("/tmp/caf\xE9.db"), "/tmp/caf\xEF\xBF\xBD.db");
}

TEST(OpenSharedAppend, SinksOnOneFileAppendInTurn) {
  TempFolder folder;
  const auto file = folder.path() / "shared.log";
  ASSERT_TRUE(create_folders(folder.path() / "a"));
  auto first = open_shared_append(file);
  auto second = open_shared_append(file);
  ASSERT_TRUE(first && second);
  first->append("one\n");
  second->append("two\n");
  first->append("three\n");
  EXPECT_EQ(read_file_bytes(file), "one\ntwo\nthree\n");
  EXPECT_EQ(platform::file_size(file), 14u);
  EXPECT_EQ(open_shared_append(folder.path() / "a"), nullptr);  // a folder
  EXPECT_EQ(platform::file_size(folder.path() / "a"), std::nullopt);
}

TEST(RenameOver, ReplacesTarget) {
  TempFolder folder;
  open_shared_append(folder.path() / "from")->append("new");
  open_shared_append(folder.path() / "to")->append("old");
  ASSERT_TRUE(rename_over(folder.path() / "from", folder.path() / "to"));
  EXPECT_FALSE(path_exists(folder.path() / "from"));
  EXPECT_EQ(read_file_bytes(folder.path() / "to"), "new");
  EXPECT_FALSE(rename_over(folder.path() / "from", folder.path() / "to"));
}

TEST(CreateFolders, CreatesParentsAndReportsTheSystemMessage) {
  TempFolder folder;
  EXPECT_TRUE(create_folders(folder.path() / "a" / "b" / "c"));
  EXPECT_TRUE(path_exists(folder.path() / "a" / "b" / "c"));
  EXPECT_TRUE(create_folders(folder.path() / "a"));  // already there
  open_shared_append(folder.path() / "file")->append("x");
  const auto under_file = create_folders(folder.path() / "file" / "sub");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().chain(), "Not a directory");
}

}  // namespace
}  // namespace lumaket::app::platform
