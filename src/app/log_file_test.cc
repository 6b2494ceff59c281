/*
 * Runs the log set-up on temporary folders and checks both the files left on disk and the sink
 * that was installed. The sink is process-wide state, so each test goes through a helper that
 * swaps it out and back. Failure cases expect a null sink, since the set-up itself reports
 * nothing.
 */
#include "app/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/log.h"
#include "support/temp_library.h"

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::read_file_bytes;
using lumaket::testing::TempFolder;

// Runs setup_log and takes back the sink it installed, restoring the sink
// that was there before (the test binary's own logging is left alone).
std::shared_ptr<LogSink> setup_and_take(const AppFolders& folders) {
  // Cleared first so that, when setup_log installs nothing, the second swap hands back null
  // instead of the test binary's earlier sink.
  auto before = replace_log_sink(nullptr);
  setup_log(folders);
  return replace_log_sink(std::move(before));
}

// Binary mode keeps "\n" from being widened to two bytes on Windows, so the size on disk equals
// bytes.size().
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(SetupLog, CreatesDataDirAndAppends) {
  TempFolder folder;
  const AppFolders folders{folder.path() / "Tavrimonics" / "Lumaket" / "data"};
  auto sink = setup_and_take(folders);
  ASSERT_NE(sink, nullptr);
  sink->append("first\n");
  sink->append("second\n");
  EXPECT_EQ(read_file_bytes(folders.data_dir / "lumaket-mcp.log"), "first\nsecond\n");
}

TEST(SetupLog, RotatesOnlyAboveTwoMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // 2 * 1024 * 1024 is 2097152: that size is still appended to, and one byte more is rotated.
  for (const Case& c : {Case{2097153, true}, Case{2097152, false}}) {
    SCOPED_TRACE(c.size);
    TempFolder folder;
    const AppFolders folders{folder.path()};
    const std::string old_log(c.size, 'x');
    write_file(folder.path() / "lumaket-mcp.log", old_log);
    // An earlier rotated log is already present, so the rotating case also shows that the rename
    // replaces it.
    write_file(folder.path() / "lumaket-mcp.log.1", "older\n");

    auto sink = setup_and_take(folders);
    ASSERT_NE(sink, nullptr);
    sink->append("new\n");
    const std::string log = read_file_bytes(folder.path() / "lumaket-mcp.log");
    const std::string previous = read_file_bytes(folder.path() / "lumaket-mcp.log.1");
    if (c.rotated) {
      EXPECT_EQ(log, "new\n");
      EXPECT_EQ(previous, old_log);
    } else {
      EXPECT_EQ(log, old_log + "new\n");
      EXPECT_EQ(previous, "older\n");
    }
  }
}

TEST(SetupLog, UnopenableLogInstallsNothing) {
  TempFolder folder;
  // A folder occupying the log's name cannot be opened for writing.
  std::filesystem::create_directories(folder.path() / "lumaket-mcp.log");
  EXPECT_EQ(setup_and_take(AppFolders{folder.path()}), nullptr);
}

TEST(SetupLog, UncreatableDataDirInstallsNothing) {
  TempFolder folder;
  // A regular file stands where a parent folder is needed, so creating the data folder fails and
  // opening the log below it fails too.
  write_file(folder.path() / "file", "");
  EXPECT_EQ(setup_and_take(AppFolders{folder.path() / "file" / "data"}), nullptr);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
