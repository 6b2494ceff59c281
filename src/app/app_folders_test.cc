#include "app/app_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_library.h"

namespace lumaket::app {
namespace {

using lumaket::testing::read_file_bytes;
using lumaket::testing::ScopedEnv;
using lumaket::testing::TempFolder;

std::string chain_of(const Result<std::unique_ptr<storage::SnippetLibrary>>& opened) {
  return opened ? "opened" : opened.error().chain();
}

TEST(OpenLibrary, MissingLibraryIsRefusedAndNotCreated) {
  TempFolder folder;
  const auto path = folder.path() / "absent" / "lumaket.db";
  EXPECT_EQ(chain_of(open_library(path)),
            "no Lumaket library at " + path.string() + ". Open Lumaket once to create it.");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent"));
}

TEST(OpenLibrary, FolderPassesTheExistenceCheckThenFailsToOpen) {
  TempFolder folder;
  const std::string shown = folder.path().string();
  EXPECT_EQ(chain_of(open_library(folder.path())),
            "failed to open snippet database at " + shown + ": failed to open " + shown +
                ": unable to open database file");
}

TEST(OpenLibrary, EmptyFileBecomesALibrary) {
  TempFolder folder;
  const auto path = folder.path() / "lumaket.db";
  { std::ofstream touch(path); }
  EXPECT_EQ(chain_of(open_library(path)), "opened");
  EXPECT_NE(read_file_bytes(path), "");
}

}  // namespace
}  // namespace lumaket::app
