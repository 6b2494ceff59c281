/*
 * Reads one command a line from standard input, carries it out on a single SQLite connection to
 * the library and writes one reply line before it reads the next. Row changes run as separate
 * immediate transactions, whose failures are sorted into expected yields and real failures; the
 * other commands go straight to the same connection. That connection is opened on first need and
 * then kept, so a lock taken by one command is still held when the next one arrives. Row and
 * schema changes share one random generator and one counter, so a burst shifts what later commands
 * draw.
 */
#include "driver/chaos_other_program.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/storage/sqlite_handle.h"
#include "driver/chaos_changes.h"
#include "gen/prng.h"
#include "support/sql_floor.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

class OtherSide {
 public:
  OtherSide(std::string library, std::uint64_t seed) : library_(std::move(library)), prng_(seed) {}

  // The answer to one command line, without "ok "/"error ".
  Result<std::string> carry_out(const std::string& line);

 private:
  Result<sqlite3*> connection();
  Result<std::string> burst(std::uint64_t n, std::uint64_t pause_ms);
  // Runs `change` as one transaction; rolled back when it fails, with
  // SQLite's error code in `code`.
  Result<void> transaction(sqlite3* db, const Change& change, int& code);
  Result<std::string> checkpoint();

  std::string library_;
  Prng prng_;
  std::uint64_t counter_ = 0;
  storage::SqliteConnection db_;
};

Result<sqlite3*> OtherSide::connection() {
  // An empty handle means not opened yet or closed by "close". Whichever command next needs the
  // library reopens it here, and "open" does nothing beyond this call.
  if (!db_) {
    auto db = open_floor_connection(library_.c_str(), Tuning::Default);
    if (!db) return std::unexpected(db.error());
    db_ = std::move(*db);
  }
  return db_.get();
}

Result<void> OtherSide::transaction(sqlite3* db, const Change& change, int& code) {
  // BEGIN IMMEDIATE takes the write lock up front, so a wait for the server's writes comes before
  // the change has read or written anything. COMMIT is appended directly, so the change's SQL must
  // end with its own semicolon.
  auto done = execute_script(db, "BEGIN IMMEDIATE;" + change.sql + "COMMIT;");
  code = sqlite3_extended_errcode(db);  // before ROLLBACK resets it
  // Autocommit is off only while a transaction is open. After a failed BEGIN, or an error on which
  // SQLite rolled back by itself, there is nothing to undo and ROLLBACK would fail; a transaction
  // left open would keep the write lock and make the next BEGIN fail.
  if (!done && sqlite3_get_autocommit(db) == 0) {
    (void)execute_script(db, "ROLLBACK");
  }
  return done;
}

Result<std::string> OtherSide::burst(std::uint64_t n, std::uint64_t pause_ms) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  std::map<std::string, int> kinds;
  int committed = 0, yielded = 0, failed = 0;
  std::string first_failure;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(prng_.between(0, pause_ms)));
    const Change change = row_change(prng_, counter_);
    // Receives the extended code, whose low byte is the primary one: SQLITE_CONSTRAINT_UNIQUE is
    // 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    int code = SQLITE_OK;
    if (auto done = transaction(*db, change, code); !done) {
      // Only a binding value that is taken (by the server or by this
      // program's own snippets) may stop a change; anything else (a lock
      // held past the busy timeout) is reported.
      const bool yields = change.may_yield && (code & 0xff) == SQLITE_CONSTRAINT;
      ++(yields ? yielded : failed);
      if (!yields && first_failure.empty()) first_failure = done.error().chain() + " in " + change.sql;
      continue;
    }
    ++committed;
    // A kind may join several names with '+', and each is counted: "a+b" adds one to a and one to
    // b, so these counts can sum to more than `committed`.
    std::stringstream parts(change.kind);
    for (std::string kind; std::getline(parts, kind, '+');) ++kinds[kind];
  }
  std::string answer = "committed=" + std::to_string(committed) + " yielded=" +
                       std::to_string(yielded) + " failed=" + std::to_string(failed);
  for (const auto& [kind, count] : kinds) {
    std::string word = kind;
    std::replace(word.begin(), word.end(), ' ', '-');  // the answer is words of key=value
    answer += " " + word + "=" + std::to_string(count);
  }
  return first_failure.empty() ? answer : answer + " | " + first_failure;
}

Result<std::string> OtherSide::checkpoint() {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  auto stmt = prepare_statement(*db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!stmt) return std::unexpected(stmt.error());
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(*db));
  return "busy=" + std::to_string(sqlite3_column_int(stmt->get(), 0));
}

Result<std::string> OtherSide::carry_out(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "burst") {
    std::uint64_t n = 0, pause = 0;
    words >> n >> pause;
    return burst(n, pause);
  }
  // Handled ahead of connection(), which would open a closed library just to close it again.
  if (command == "close") {
    db_.reset();
    return "";
  }
  if (command == "checkpoint") return checkpoint();
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  if (command == "open") return "";
  if (command == "schema") {
    const Change change = schema_change(*db, prng_, counter_);
    if (auto done = execute_script(*db, change.sql); !done) {
      return fail(change.kind + ": " + done.error().chain() + " in " + change.sql);
    }
    return change.kind + " | " + change.sql;
  }
  std::string sql;
  // The transaction outlives this command. Until "unlock" no burst may run: its BEGIN would fail
  // inside the open transaction, and the rollback after it would drop the lock. VACUUM, and so
  // "copy", also fails while a transaction is open.
  if (command == "lock") sql = "BEGIN IMMEDIATE";
  if (command == "unlock") sql = "ROLLBACK";
  if (command == "copy") {
    std::string path;
    std::getline(words >> std::ws, path);
    sql = "VACUUM INTO '" + path + "'";
  }
  if (sql.empty()) return fail("unknown command " + command);
  if (auto done = execute_script(*db, sql); !done) return std::unexpected(done.error());
  return "";
}

}  // namespace

int other_program_main(const std::string& library, std::uint64_t seed) {
  OtherSide side(library, seed);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    auto answer = side.carry_out(line);
    std::string reply = answer ? "ok " + *answer : "error " + answer.error().chain();
    // Error texts and SQL can span lines; a line feed left in would make the driver take the rest
    // of this answer for the answer to its next command.
    for (char& c : reply) c = c == '\n' ? ' ' : c;
    std::cout << reply << std::endl;
  }
  return 0;
}

}  // namespace lumaket::bench
