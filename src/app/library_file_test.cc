/*
 * Exercises finding and opening a library against real temporary folders. Failures are compared as
 * whole error chains, so the wording and the nesting of causes are both pinned. Where nothing may
 * be created, the folder is listed afterwards as well.
 */
#include "app/library_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_library.h"

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;
using lumaket::testing::read_file_bytes;
using lumaket::testing::TempFolder;

// Turns success and failure alike into one string, so that a failed comparison prints the actual
// error chain.
std::string chain_of(const Result<std::unique_ptr<storage::SnippetLibrary>>& opened) {
  return opened ? "opened" : opened.error().chain();
}

// Directory iteration has no specified order, so a comparison with more than one expected name
// would need sorting first.
std::vector<std::string> names_under(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  return names;
}

TEST(FindLibrary, MissingLibraryIsRefusedAndNotCreated) {
  TempFolder folder;
  // The parent is missing too, so that creating either the folder or the file would show up in the
  // listing.
  const auto path = folder.path() / "absent" / "lumaket.db";
  const auto found = find_library(path);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().chain(),
            "no Lumaket library at " + path.string() + ". Open Lumaket once to create it.");
  EXPECT_EQ(names_under(folder.path()), std::vector<std::string>{});
  // Anything that exists is found, a folder too.
  EXPECT_TRUE(find_library(folder.path()));
}

TEST(OpenLibrary, FolderFailsToOpen) {
  TempFolder folder;
  const std::string shown = folder.path().string();
  EXPECT_EQ(chain_of(open_library(folder.path())),
            "failed to open snippet database at " + shown + ": failed to open " + shown +
                ": unable to open database file");
}

// SQLite creates a missing file but not its folder; the server creates
// neither, so a path below a missing folder is only a failure to open.
TEST(OpenLibrary, CreatesNoFolder) {
  TempFolder folder;
  const auto path = folder.path() / "absent" / "lumaket.db";
  const std::string shown = path.string();
  EXPECT_EQ(chain_of(open_library(path)), "failed to open snippet database at " + shown +
                                              ": failed to open " + shown +
                                              ": unable to open database file");
  EXPECT_EQ(names_under(folder.path()), std::vector<std::string>{});
}

TEST(OpenLibrary, EmptyFileBecomesALibrary) {
  TempFolder folder;
  const auto path = folder.path() / "lumaket.db";
  { std::ofstream touch(path); }
  // SQLite accepts a zero-byte file as an empty database, so opening succeeds; the bytes found
  // afterwards show that opening also wrote to it.
  EXPECT_EQ(chain_of(open_library(path)), "opened");
  EXPECT_NE(read_file_bytes(path), "");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
