/*
 * Checks how open_library treats what it finds at a path and the journal placement it is handed.
 * Each test works in its own temporary folder and compares the outcome as one string from
 * chain_of, then looks at the disk for what opening did or did not leave there. The placements are
 * built by hand, so no real redirection is needed.
 */
#include "app/app_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_library.h"

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::read_file_bytes;
using lumaket::testing::ScopedEnv;
using lumaket::testing::TempFolder;

// Callers pass the result as a temporary, so a library that opened is destroyed at the end of that
// statement, before the test goes on to read the file.
std::string chain_of(const Result<std::unique_ptr<storage::SnippetLibrary>>& opened) {
  return opened ? "opened" : opened.error().chain();
}

TEST(OpenLibrary, MissingLibraryIsRefusedAndNotCreated) {
  TempFolder folder;
  const auto path = folder.path() / "absent" / "lumaket.db";
  EXPECT_EQ(chain_of(open_library(path, {})),
            "no Lumaket library at " + path.string() + ". Open Lumaket once to create it.");
  // Checks the parent folder, not just the file, so creating the missing folder on the way would
  // also fail the test.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent"));
}

TEST(OpenLibrary, FolderPassesTheExistenceCheckThenFailsToOpen) {
  TempFolder folder;
  const std::string shown = folder.path().string();
  // The path appears twice because two layers each add it to the message, and SQLite's own text
  // comes last.
  EXPECT_EQ(chain_of(open_library(folder.path(), {})),
            "failed to open snippet database at " + shown + ": failed to open " + shown +
                ": unable to open database file");
}

TEST(OpenLibrary, EmptyFileBecomesALibrary) {
  TempFolder folder;
  const auto path = folder.path() / "lumaket.db";
  { std::ofstream touch(path); }
  EXPECT_EQ(chain_of(open_library(path, {})), "opened");
  // The file starts with no bytes, so content after opening shows that something was written to
  // it.
  EXPECT_NE(read_file_bytes(path), "");
}

// A journal that would not be the one Lumaket sees is refused before SQLite
// opens the file: no schema statement, no journal file, no byte changed. A
// placement the system could not tell is no reason to refuse.
TEST(OpenLibrary, FollowsTheJournalPlacement) {
  TempFolder folder;
  const auto path = folder.path() / "lumaket.db";
  // Makes a real library and drops it within the statement, so the bytes read next are those of a
  // closed file.
  ASSERT_TRUE(storage::open_snippet_database(path.string()));
  const std::string bytes = read_file_bytes(path);
  const std::string shown = path.string();
  {
    const JournalPlacement redirected{JournalPlacement::Verdict::Redirected, "found elsewhere"};
    EXPECT_EQ(chain_of(open_library(path, redirected)),
              "failed to open snippet database at " + shown + ": found elsewhere");
    EXPECT_EQ(read_file_bytes(path), bytes);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      names.push_back(entry.path().filename().string());
    }
    // The exact listing also catches a "-wal" or "-shm" file left beside the library, which
    // comparing the library's bytes would miss.
    EXPECT_EQ(names, std::vector<std::string>{"lumaket.db"});
  }
  // Capture starts only after the refused case, so the list below holds just what the Unknown
  // placement logs: a single warning carrying its detail.
  lumaket::testing::LogCapture log;
  const JournalPlacement unknown{JournalPlacement::Verdict::Unknown, "could not resolve x: why"};
  EXPECT_EQ(chain_of(open_library(path, unknown)), "opened");
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[WARN] could not check where the library's journal is kept "
                                     "(could not resolve x: why); opening the library as usual"});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
