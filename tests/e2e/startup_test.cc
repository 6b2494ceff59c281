// The executable's command line and start-up, seen from outside: exact
// standard output and error, exit codes, and which files exist afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "support/usage_text.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// Holds no final line feed: the cases below add the one that ends the printed text.
const std::string& USAGE = lumaket::testing::EXPECTED_USAGE;

const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Compared byte for byte with the whole standard output, so key order counts: "id" precedes
// "jsonrpc" here although the request has them the other way round.
const std::string PONG = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

// The walk yields folders as well as files, so an empty result proves that not even an empty
// directory was made. The order is whatever the file system gives.
std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  return found;
}

TEST(Startup, HelpAndVersionNeedNoFolders) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The first argument that decides the outcome wins: "--help" hides the unknown argument after
  // it, and "--version" the "--db" that lacks its path.
  const Case cases[] = {
      {{"--version"}, "lumaket-mcp 1.0.0\n"},
      {{"--help"}, USAGE + "\n"},
      {{"-h"}, USAGE + "\n"},
      {{"--help", "--nonsense"}, USAGE + "\n"},
      {{"--allow-writes", "--version", "--db"}, "lumaket-mcp 1.0.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    TestHome home;
    ProcessSpec spec = home.spec(c.args);
    TestHome::forget_folders(spec);
    // The ping is there to be ignored: had the program gone on to serve, a reply would follow the
    // expected text in its output.
    const ProcessResult result = run_process(spec, PING + "\n");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(files_under(home.root()), std::vector<std::string>{});
  }
}

TEST(Startup, FatalErrorsBeforeServing) {
  struct Case {
    std::vector<std::string> args;
    bool folders_known;
    std::string err;
  };
  // The counterpart of the help cases: with "--nonsense" first, a later "--help" no longer rescues
  // the run, and the usage goes to standard error with exit code 1.
  const Case cases[] = {
      {{"--nonsense"}, true, "lumaket-mcp: unknown argument --nonsense\n\n" + USAGE + "\n"},
      {{"--nonsense", "--help"}, true, "lumaket-mcp: unknown argument --nonsense\n\n" + USAGE + "\n"},
      {{"--db"}, true, "lumaket-mcp: --db needs a path\n"},
      {{"--db", "x.db"}, false, "lumaket-mcp: unable to resolve local application data directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    TestHome home;
    ProcessSpec spec = home.spec(c.args);
    if (!c.folders_known) TestHome::forget_folders(spec, /*keep_local=*/true);
    // The file exists in every case, so the "--db x.db" run cannot fail for want of a library and
    // must fail on the unresolved folder.
    std::ofstream(home.root() / "x.db") << "";
    const ProcessResult result = run_process(spec, PING + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
    // These failures come before the log exists.
    EXPECT_FALSE(std::filesystem::exists(home.log_file()));
  }
}

TEST(Startup, MissingLibraryIsNeverCreated) {
  TestHome home;
  const std::string default_path = home.default_library().string();
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{}, default_path},
      {{"--allow-writes"}, default_path},
      {{"--db", "sub/missing.db"}, "sub/missing.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A path is reported as it was given: "sub/missing.db" stays relative in the message.
    const std::string message =
        "no Lumaket library at " + c.shown + ". Open Lumaket once to create it.";
    const ProcessResult result = run_process(home.spec(c.args), PING + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "lumaket-mcp: " + message + "\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(home.default_library()));
    // The parent folder must not appear either, not just the database file.
    EXPECT_FALSE(std::filesystem::exists(home.root() / "sub"));
    // The log exists by now, so the fatal error is written there too.
    const std::string log = read_file_bytes(home.log_file());
    EXPECT_NE(log.find(" [ERROR] " + message + "\n"), std::string::npos) << log;
  }
}

// A folder passes the check for a missing library, so the refusal comes from SQLite, whose own
// text ends the message. The path appears twice because two layers each add their context.
TEST(Startup, DbNamingAFolderFailsToOpen) {
  TestHome home;
  const std::string folder = home.root().string();
  const ProcessResult result = run_process(home.spec({"--db", folder}), PING + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "lumaket-mcp: failed to open snippet database at " + folder +
                            ": failed to open " + folder + ": unable to open database file\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST(Startup, ServesUntilEndOfInput) {
  TestHome home;
  create_library(home.default_library());
  create_library(home.root() / "other.db");
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // Each input holds exactly one ping, so one reply is expected: a carriage return before the line
  // feed is accepted, and blank or all-space lines get neither a reply nor an error.
  const Case cases[] = {
      {{}, PING + "\n"},
      {{}, PING},  // the last line needs no line feed
      {{"--allow-writes", "--db", "other.db"}, PING + "\r\n"},
      {{}, "\n   \n" + PING + "\n\n"},
  };
  for (const Case& c : cases) {
    // Printed in escaped form, since the inputs differ mainly in their line ends.
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const ProcessResult result = run_process(home.spec(c.args), c.input);
    EXPECT_EQ(result.out, PONG);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(Startup, TransportFailuresAreFatal) {
  TestHome home;
  create_library(home.default_library());
  // The byte FF never occurs in UTF-8. The first ping is answered, the second line ends the
  // session, and the third goes unanswered, hence a single reply in the output.
  const ProcessResult result = run_process(home.spec(), PING + "\n" + "{\"id\":\xFF}\n" + PING + "\n");
  EXPECT_EQ(result.out, PONG);
  EXPECT_EQ(result.err, "lumaket-mcp: stdio transport failed: stream did not contain valid UTF-8\n");
  EXPECT_EQ(result.exit_code, 1);
  const std::string log = read_file_bytes(home.log_file());
  EXPECT_NE(log.find(" [ERROR] stdio transport failed: stream did not contain valid UTF-8\n"),
            std::string::npos)
      << log;
  // An "exiting" record marks an orderly end, such as the client closing the connection, and must
  // not follow a failure.
  EXPECT_EQ(log.find("exiting"), std::string::npos) << log;
}

TEST(Startup, ClosedOutputIsATransportFailureNotASignal) {
  TestHome home;
  create_library(home.default_library());
  ServerProcess server(home.spec());
  // Closed before the request is sent, so that the reply cannot slip into the pipe while a reader
  // still exists.
  server.close_output();
  server.send_line(PING);
  server.close_input();
  const ProcessResult result = server.wait();
  // On POSIX, writing to a pipe without a reader raises SIGPIPE, which by default kills the
  // process; zero here shows that the server survived to report the error itself.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1);
  // Searching backwards from position 0 tests for a prefix only; the rest of the message is left
  // open.
  EXPECT_EQ(result.err.rfind("lumaket-mcp: stdio transport failed: ", 0), 0u) << result.err;
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
