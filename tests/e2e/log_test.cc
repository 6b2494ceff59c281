// The log file as the executable writes it: where it is, what the start-up
// and exit records say, rotation at start-up, and a log that cannot be
// opened.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/log_records.h"
#include "e2e/process.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

const std::string PING_LINE = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
const std::string PONG_LINE = R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n";

// The temporary stream closes at the end of its statement, so the bytes are in the file before a
// server starts. Binary mode keeps the size exact on Windows too.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LogFile, StartAndExitRecordsNameTheLibraryAndMode) {
  TestHome home;
  create_library(home.default_library());
  create_library(home.root() / "lib.db");
  struct Case {
    std::vector<std::string> args;
    std::string serving;
  };
  // The default library is expected by its full path, but one given with --db exactly as it was
  // typed.
  const Case cases[] = {
      {{}, home.default_library().string() + " (read-only)"},
      {{"--allow-writes", "--db", "lib.db"}, "lib.db (read-write)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serving);
    // Both cases share one home, so the first run's records would otherwise precede the second's.
    // On the first pass there may be no file, which remove accepts.
    std::filesystem::remove(home.log_file());
    const ProcessResult result = run_process(home.spec(c.args), PING_LINE);
    EXPECT_EQ(result.out, PONG_LINE);
    EXPECT_EQ(result.exit_code, 0);
    const std::vector<std::string> expected = {
        "[INFO] lumaket-mcp 1.0.0 serving " + c.serving,
        "[INFO] lumaket-mcp exiting: client closed the connection",
    };
    EXPECT_EQ(log_messages(read_file_bytes(home.log_file())), expected);
  }
  // With --db elsewhere the log still lives in the data folder.
  EXPECT_FALSE(std::filesystem::exists(home.root() / "lumaket-mcp.log"));
}

// 2 * 1,048,576 = 2,097,152 bytes is the largest log that stays in place; one byte more is
// rotated.
TEST(LogFile, RotatedAtStartOnlyAboveTwoMebibytes) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  for (const Case& c : {Case{2097153, true}, Case{2097152, false}}) {
    SCOPED_TRACE(c.size);
    TestHome home;
    create_library(home.default_library());
    const std::string old_log(c.size, '.');
    write_file(home.log_file(), old_log);
    // An earlier rotated file shows both outcomes: rotation replaces it, and no rotation leaves it
    // as it was.
    write_file(home.data_dir() / "lumaket-mcp.log.1", "older\n");

    EXPECT_EQ(run_process(home.spec(), PING_LINE).exit_code, 0);
    const std::string log = read_file_bytes(home.log_file());
    const std::string previous = read_file_bytes(home.data_dir() / "lumaket-mcp.log.1");
    if (c.rotated) {
      // Compared inside EXPECT_TRUE so that a failure does not print two mebibytes of dots.
      EXPECT_TRUE(previous == old_log);
      EXPECT_EQ(log_messages(log).size(), 2u);
    } else {
      EXPECT_EQ(previous, "older\n");
      EXPECT_TRUE(log.starts_with(old_log));
      // The filler has no line feed, so the first new record continues its line; only the text
      // after it parses as the start and exit records.
      EXPECT_EQ(log_messages(log.substr(old_log.size())).size(), 2u);
    }
  }
}

TEST(LogFile, ServerRunsWithoutALogItCannotOpen) {
  TestHome home;
  create_library(home.default_library());
  // A folder cannot be opened for writing as a file, whatever rights the user running the test
  // has.
  std::filesystem::create_directories(home.log_file());  // a folder in its place
  const ProcessResult result = run_process(home.spec(), PING_LINE);
  EXPECT_EQ(result.out, PONG_LINE);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
