// The library's journal and symbolic links: a library reached through links
// keeps its journal where SQLite puts it (beside the file the links lead
// to), while journal files that lead into another folder are refused before
// SQLite could use or replay them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/library.h"
#include "e2e/log_records.h"
#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;

fs::path with_suffix(fs::path path, const char* suffix) { return path += suffix; }

TEST(JournalPlacement, LinkedLibrariesAreServed) {
  TempFolder folder;
  const fs::path real = fs::canonical(folder.path()) / "real";
  create_library(real / "lumaket.db");
  fs::create_directory_symlink(real, folder.path() / "linked folder");
  fs::create_symlink(real / "lumaket.db", folder.path() / "link.db");
  for (const fs::path& library :
       {folder.path() / "linked folder" / "lumaket.db", folder.path() / "link.db"}) {
    SCOPED_TRACE(library.string());
    TestHome home;
    ServerProcess server(home.spec({"--allow-writes", "--db", library.string()}));
    server.send_line(tool_call_line(1, "save_snippet", R"({"title":"Linked","phrase":"p"})"));
    EXPECT_TRUE(tool_success(server.read_line().value_or("")));
    // The server's journal is where SQLite keeps it: beside the real file.
    EXPECT_TRUE(fs::exists(real / "lumaket.db-wal"));
    server.close_input();
    EXPECT_EQ(server.wait().exit_code, 0);
  }
  EXPECT_EQ(query_file_text(real / "lumaket.db", "SELECT count(*) FROM snippets"), "2");
}

// Journal files that are links into another folder, there holding the
// committed frames of another copy of the library: used, they would change
// the library. (SQLite itself refuses such links too, but only as "unable
// to open database file".)
TEST(JournalPlacement, JournalLinkedIntoAnotherFolderIsRefused) {
  for (const bool link_shm : {true, false}) {
    SCOPED_TRACE(link_shm ? "-wal and -shm linked" : "-wal linked");
    TempFolder folder;
    const fs::path home_folder = fs::canonical(folder.path()) / "library";
    const fs::path other = fs::canonical(folder.path()) / "other";
    const fs::path library = home_folder / "lumaket.db";
    create_library(library);
    ASSERT_EQ(exec_on_file(library, "INSERT INTO categories(name) VALUES ('Original')"), "");
    fs::create_directories(other);
    fs::copy_file(library, other / "copy.db");
    {
      sqlite3* raw = nullptr;
      sqlite3_open((other / "copy.db").c_str(), &raw);
      storage::SqliteConnection copy(raw);
      ASSERT_EQ(sqlite3_exec(raw,
                             "PRAGMA wal_autocheckpoint = 0; INSERT INTO categories(name) VALUES "
                             "('From another copy')",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      fs::copy_file(other / "copy.db-wal", other / "journal-wal");
      fs::copy_file(other / "copy.db-shm", other / "journal-shm");
    }
    fs::create_symlink(other / "journal-wal", with_suffix(library, "-wal"));
    if (link_shm) fs::create_symlink(other / "journal-shm", with_suffix(library, "-shm"));
    const std::string library_bytes = read_file_bytes(library);
    const std::string journal_bytes = read_file_bytes(other / "journal-wal");
    const auto names_before = std::distance(fs::directory_iterator(home_folder), {});

    TestHome home;
    const ProcessResult result =
        run_process(home.spec({"--allow-writes", "--db", library.string()}),
                    R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                    "\n");
    const std::string refusal = "failed to open snippet database at " + library.string() + ": " +
                                library.string() + "-wal resolves to " +
                                (other / "journal-wal").string() +
                                ", outside the library's folder " + home_folder.string() +
                                ", so this server and Lumaket would keep separate journals";
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("lumaket-mcp: " + refusal)) << result.err;
    EXPECT_TRUE(result.err.ends_with(" or serve a library outside AppData with --db\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(read_file_bytes(home.log_file()).find("[ERROR] " + refusal), std::string::npos);
    // Nothing reached the library or the other copy's journal, and nothing
    // was made beside the library.
    EXPECT_EQ(read_file_bytes(library), library_bytes);
    EXPECT_EQ(read_file_bytes(other / "journal-wal"), journal_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(home_folder), {}), names_before);
    fs::remove(with_suffix(library, "-wal"));
    fs::remove(with_suffix(library, "-shm"));
    EXPECT_EQ(query_file_text(library, "SELECT group_concat(name) FROM categories WHERE name "
                                       "NOT IN ('Work', 'Email', 'Signatures', 'Personal')"),
              "Original");
  }
}

// A journal file the system cannot resolve (here a link to itself) is no
// reason to refuse the library: one WARN record, then the library is opened
// as usual, which SQLite then refuses on its own.
TEST(JournalPlacement, UnresolvableJournalIsOnlyWarnedAbout) {
  TempFolder folder;
  const fs::path library = fs::canonical(folder.path()) / "lumaket.db";
  create_library(library);
  fs::create_symlink("lumaket.db-wal", with_suffix(library, "-wal"));
  TestHome home;
  const ProcessResult result = run_process(home.spec({"--db", library.string()}),
                                           R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                           "\n");
  const std::string failure =
      "failed to open snippet database at " + library.string() + ": unable to open database file";
  EXPECT_EQ(result.err, "lumaket-mcp: " + failure + "\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(log_messages(read_file_bytes(home.log_file())),
            (std::vector<std::string>{
                "[WARN] could not check where the library's journal is kept (could not resolve " +
                    library.string() +
                    "-wal: Too many levels of symbolic links); opening the library as usual",
                "[ERROR] " + failure}));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
