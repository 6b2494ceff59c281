// Folder resolution and paths as POSIX systems give them.
#include "app/app_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::ScopedEnv;

TEST(ResolveAppFolders, DataDirUnderLocalFolder) {
  // Both variables are set because resolve_app_folders fails unless the local and the roaming
  // folder are both known, although only the local one appears in the result.
  ScopedEnv data("XDG_DATA_HOME", "/x/data");
  ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
  const auto folders = resolve_app_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data_dir.string(), "/x/data/Tavrimonics/Lumaket/data");
}

TEST(ResolveAppFolders, FailsWhenEitherFolderIsUnknown) {
  ScopedEnv data("XDG_DATA_HOME", "/x/data");
  // XDG_DATA_HOME stays set, so the failure comes from the configuration folder alone. HOME is
  // cleared as well, which leaves nothing to derive that folder from.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const auto folders = resolve_app_folders();
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().chain(), "unable to resolve local application data directory");
}

TEST(LibraryPath, DbPathUnchangedElseDefault) {
  const AppFolders folders{"/d/Tavrimonics/Lumaket/data"};
  EXPECT_EQ(library_path(ServerConfig{}, folders).string(),
            "/d/Tavrimonics/Lumaket/data/lumaket.db");
  // A path that was normalised would turn "rel/../x.db" into "x.db", and one made absolute would
  // change "z.db"; both must come back as given.
  for (const char* db : {"rel/../x.db", "/abs/y.db", "z.db"}) {
    SCOPED_TRACE(db);
    EXPECT_EQ(library_path(ServerConfig{false, db}, folders).string(), db);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
