// Another program replaces the library file (renames a new one over its
// path) or deletes it while it holds the write lock that a save of the server
// is waiting for. The server's connection still holds the old, unlinked
// file, while the journal at the path (-wal, -shm) now belongs to whatever
// file is there: a save written then would be acknowledged and lost, and its
// journal frames would damage the new file. Only systems that let an open
// file be renamed over or deleted can show this.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/sqlite_handle.h"
#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;

constexpr const char* STORED_ID = "aaaaaaaa-0000-4000-8000-000000000001";

// A connection of this process, standing for the other program.
storage::SqliteConnection other_connection(const fs::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  storage::SqliteConnection db(raw);
  sqlite3_busy_timeout(raw, storage::BUSY_TIMEOUT_MS);
  return db;
}

void run_on(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
  }
  sqlite3_free(message);
}

// A library whose only snippet is STORED_ID ("Stored", bound to ;old).
void stored_library(const fs::path& file) {
  create_library(file);
  EXPECT_EQ(exec_on_file(file, std::string("INSERT INTO snippets(id, title, category, "
                                           "replacement, updated_at) VALUES ('") +
                                   STORED_ID + "', 'Stored', 'Work', 'p', 0); "
                                   "INSERT INTO bindings(id, snippet_id, kind, value) VALUES "
                                   "('bbbbbbbb-0000-4000-8000-000000000001', '" + STORED_ID +
                                   "', 'text', ';old')"),
            "");
}

TEST(ReplacedLibrary, SaveThatWaitedForTheLockIsRefusedAndNoFileIsDamaged) {
  struct Case {
    const char* save;
    std::string arguments;
  };
  const Case saves[] = {
      {"create", R"({"title":"Lost","phrase":"never acknowledged","binding":";lost"})"},
      {"update", std::string(R"({"id":")") + STORED_ID + R"(","phrase":"never acknowledged"})"},
      {"update with a new binding",
       std::string(R"({"id":")") + STORED_ID + R"(","phrase":"never acknowledged","binding":";lost"})"},
  };
  for (const bool replace : {true, false}) {
    for (const Case& c : saves) {
      SCOPED_TRACE(std::string(replace ? "renamed over, " : "deleted, ") + c.save);
      TempFolder folder;
      const fs::path path = folder.path() / "lumaket.db";
      stored_library(path);
      TestHome home;
      ServerProcess server(home.spec({"--allow-writes", "--db", path.string()}));
      server.send_line(tool_call_line(1, "search_snippets", R"({"query":"stored"})"));
      ASSERT_TRUE(tool_success(server.read_line().value_or("")));

      // The other program: its journal checkpointed, then the write lock.
      auto other = other_connection(path);
      run_on(other.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
      run_on(other.get(), "BEGIN IMMEDIATE");
      server.send_line(tool_call_line(2, "save_snippet", c.arguments));
      // Long enough for the save to be waiting for the lock, well inside the
      // busy timeout; were the server slower, the save would find the file
      // already replaced, which it must refuse all the same.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (replace) {
        const fs::path newer = folder.path() / "new.db";
        create_library(newer);
        ASSERT_EQ(exec_on_file(newer, "INSERT INTO snippets(id, title, replacement, updated_at) "
                                      "VALUES ('cccccccc-0000-4000-8000-000000000001', "
                                      "'Replacement', 'p', 0)"),
                  "");
        fs::rename(newer, path);
      } else {
        fs::remove(path);
      }
      run_on(other.get(), "ROLLBACK");
      other.reset();
      // A reader of the new file commits into the journal at the path and
      // stays open past the server's exit.
      storage::SqliteConnection reader;
      if (replace) {
        reader = other_connection(path);
        run_on(reader.get(), "INSERT INTO categories(name) VALUES ('after the replacement')");
      }

      EXPECT_EQ(server.read_line(), tool_error_reply(2, storage::LIBRARY_MOVED_MESSAGE));
      server.close_input();
      EXPECT_EQ(server.wait().exit_code, 0);

      if (!replace) {
        EXPECT_FALSE(fs::exists(path));
        continue;
      }
      EXPECT_EQ(query_file_text(path, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(query_file_text(path, "SELECT group_concat(title) FROM snippets"), "Replacement");
      EXPECT_EQ(query_file_text(path, "SELECT count(*) FROM bindings"), "0");
      EXPECT_EQ(query_file_text(path, "SELECT count(*) FROM categories WHERE name = 'after the "
                                      "replacement'"),
                "1");
    }
  }
}

// A new library without a -wal of its own ("Replacement" alone), at `file`,
// its phrase `padding` bytes long (it may then be larger than the library it
// replaces).
void replacement_library(const fs::path& file, int padding) {
  create_library(file);
  ASSERT_EQ(exec_on_file(file, "INSERT INTO snippets(id, title, replacement, updated_at) VALUES "
                               "('cccccccc-0000-4000-8000-000000000001', 'Replacement', "
                               "substr('p' || hex(zeroblob(" + std::to_string(padding) + ")), 1, " +
                               std::to_string(padding + 1) + "), 0)"),
            "");
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a reader of the file at `path` finds, as one line.
std::string content(const fs::path& path) {
  return query_file_text(path, "PRAGMA integrity_check") + "|" +
         query_file_text(path, "SELECT group_concat(title) FROM snippets") + "|" +
         query_file_text(path, "SELECT count(*) FROM bindings");
}

// After a save the server's frames must not wait in the -wal at the path:
// another program renaming a new library over the path (as the desktop
// application may, with no other program reading) would otherwise have its
// new file take the old library's pages from that -wal, the first time
// anything opens it, and for good.
//
// A new file larger than the old one is another matter while the server
// runs and has not yet answered a request since the rename: SQLite shares
// the journal index at the path (-shm) between the server's connection to
// the old file and every connection to the new one, and that index holds
// the old file's size in pages, so a reader then sees the new file cut
// short. The file itself is untouched, and read whole once the server has
// exited (or answered a request, see below).
TEST(ReplacedLibrary, RenamedOverAfterASaveTheNewFileKeepsItsOwnContent) {
  const std::string saves[] = {
      R"({"title":"Saved","phrase":"acknowledged","binding":";saved"})",
      std::string(R"({"id":")") + STORED_ID + R"(","phrase":"acknowledged"})",
  };
  for (const int padding : {0, 400'000}) {
    for (const std::string& save : saves) {
      SCOPED_TRACE(save + " padding " + std::to_string(padding));
      TempFolder folder;
      const fs::path path = folder.path() / "lumaket.db";
      stored_library(path);
      TestHome home;
      ServerProcess server(home.spec({"--allow-writes", "--db", path.string()}));
      server.send_line(tool_call_line(1, "save_snippet", save));
      ASSERT_TRUE(tool_success(server.read_line().value_or("")));

      const fs::path newer = folder.path() / "new.db";
      replacement_library(newer, padding);
      const std::string bytes = bytes_of(newer);
      fs::rename(newer, path);
      if (padding == 0) {
        EXPECT_EQ(content(path), "ok|Replacement|0");  // read while the server runs
      }
      server.close_input();
      EXPECT_EQ(server.wait().exit_code, 0);
      EXPECT_EQ(bytes_of(path), bytes);
      EXPECT_EQ(content(path), "ok|Replacement|0");  // read after it exited
    }
  }
}

// A library of `count` snippets at `file`, each phrase a few hundred bytes,
// written out and closed (no -wal of its own); its rows as written, as
// `reading` compares them.
std::vector<std::string> larger_library(const fs::path& file, int count) {
  create_library(file);
  EXPECT_EQ(exec_on_file(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < " + std::to_string(count) + ") "
                               "INSERT INTO snippets(id, title, replacement, updated_at) "
                               "SELECT printf('dddddddd-0000-4000-8000-%012d', i), 'New ' || i, "
                               "printf('%.300c', char(97 + i % 26)) || i, 0 FROM n"),
            "");
  std::vector<std::string> rows;
  for (int i = 1; i <= count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "dddddddd-0000-4000-8000-%012d", i);
    rows.push_back(std::string(id) + "|New " + std::to_string(i) + "|" +
                   std::string(300, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  return rows;
}

// What one new connection to the file at `path` reads: "ok, <n> rows as
// written" when the integrity check passes and every snippet row is one of
// `written`, in order; else the first thing that is not so.
std::string reading(const fs::path& path, const std::vector<std::string>& written) {
  auto db = other_connection(path);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &raw, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db.get());
  }
  storage::SqliteStatement integrity(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return sqlite3_errmsg(db.get());
  const std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  if (verdict != "ok") return verdict;
  integrity.reset();
  const char* sql = "SELECT id || '|' || title || '|' || replacement FROM snippets ORDER BY id";
  if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db.get());
  }
  storage::SqliteStatement rows(raw);
  std::size_t n = 0;
  for (int rc; (rc = sqlite3_step(raw)) != SQLITE_DONE; ++n) {
    if (rc != SQLITE_ROW) return "row " + std::to_string(n) + ": " + sqlite3_errmsg(db.get());
    const char* row = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    if (n >= written.size() || row != written[n]) return "row " + std::to_string(n) + " differs";
  }
  if (n != written.size()) return std::to_string(n) + " rows of " + std::to_string(written.size());
  return "ok, " + std::to_string(n) + " rows as written";
}

// While the server holds the old file, the journal index at the path (-shm)
// is shared with every new connection to the file renamed over it, and it
// holds the old file's size in pages: a larger new file reads as damaged.
// The first request after the rename finds the file moved, and the server
// closes its connection before it answers, without a checkpoint, so the
// next connection to the new file builds the index afresh. Reading and
// writing requests alike.
TEST(ReplacedLibrary, TheFirstRequestAfterARenameLetsGoOfTheJournalIndex) {
  struct Case {
    const char* request;
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"a search", tool_call_line(2, "search_snippets", R"({"query":"new"})"),
       tool_error_reply(2, "Lumaket could not read its library")},
      {"a save", tool_call_line(2, "save_snippet", R"({"title":"Late","phrase":"p"})"),
       tool_error_reply(2, storage::LIBRARY_MOVED_MESSAGE)},
  };
  constexpr int COUNT = 2000;
  const std::string whole = "ok, " + std::to_string(COUNT) + " rows as written";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    TempFolder folder;
    const fs::path path = folder.path() / "lumaket.db";
    stored_library(path);
    TestHome home;
    ServerProcess server(home.spec({"--allow-writes", "--db", path.string()}));
    server.send_line(tool_call_line(1, "save_snippet", R"({"title":"Saved","phrase":"p"})"));
    ASSERT_TRUE(tool_success(server.read_line().value_or("")));

    const fs::path newer = folder.path() / "new.db";
    const std::vector<std::string> written = larger_library(newer, COUNT);
    ASSERT_GT(fs::file_size(newer), 2 * fs::file_size(path));
    fs::rename(newer, path);
    server.send_line(c.line);
    EXPECT_EQ(server.read_line(), c.reply);
    EXPECT_EQ(reading(path, written), whole);  // while the server runs
    server.close_input();
    EXPECT_EQ(server.wait().exit_code, 0);
    EXPECT_EQ(reading(path, written), whole);  // after it exited
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
