// Where the server keeps the library's journal, seen from outside: the
// layouts users have are served as they always were, whatever the system.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/library.h"
#include "e2e/process.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;

const std::string PLACEMENT_PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string PLACEMENT_PONG = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(utf8_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JournalPlacement, UsualLayoutsAreServed) {
  struct Case {
    const char* name;
    std::string folder;  // under the test home; "" for the default library
    bool journal_held_open;
  };
  const Case cases[] = {
      {"the default library, no journal yet", "", false},
      {"the default library, its journal held open by another process", "", true},
      // "Données" and "Σ" as UTF-8.
      {"a folder with spaces and letters outside ASCII", "Mes Donn\xC3\xA9" "es \xCE\xA3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    const fs::path library =
        c.folder.empty() ? home.default_library() : home.root() / utf8_path(c.folder) / "lumaket.db";
    create_library(library);
    storage::SqliteConnection other;
    if (c.journal_held_open) {
      sqlite3* raw = nullptr;
      sqlite3_open(utf8_text(library).c_str(), &raw);
      other.reset(raw);
      ASSERT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM snippets", nullptr, nullptr, nullptr),
                SQLITE_OK);
      ASSERT_TRUE(fs::exists(fs::path(library) += "-wal"));
    }
    std::vector<std::string> args;
    if (!c.folder.empty()) args = {"--db", utf8_text(library)};
    const ProcessResult result = run_process(home.spec(args), PLACEMENT_PING + "\n");
    EXPECT_EQ(result.out, PLACEMENT_PONG);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    const std::string log = read_file_bytes(home.log_file());
    EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
    // The probe, if one was made, is gone; the log lives there only for
    // the default library.
    std::vector<std::string> expected = {"lumaket.db"};
    if (c.journal_held_open) expected = {"lumaket.db", "lumaket.db-shm", "lumaket.db-wal"};
    if (c.folder.empty()) expected.insert(expected.begin(), "lumaket-mcp.log");
    EXPECT_EQ(names_in(library.parent_path()), expected);
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
