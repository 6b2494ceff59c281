/*
 * Checks whether a server short of memory tells the truth about saves. For each phrase size, kind
 * of save, server and address-space limit, run_session starts a server on a fresh one-snippet
 * library, repeats the request and compares each reply with what a separate connection reads from
 * the file. sweep_limits turns the sessions into one character per limit and adds them to the
 * server's totals, which run_save_sweep prints below the rows. All sessions share one library
 * path, so they must run one after another.
 */
#include "driver/save_sweep.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "core/storage/library.h"
#include "driver/child_process.h"
#include "driver/pressure_session.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace {

// The row inserted by fresh_library and the update request must name the same id, or the update
// would have no snippet to change.
constexpr const char* STORED_ID = "5a5a5a5a-0000-4000-8000-000000000001";

// What the file holds: the sum of every snippet's version, which a save
// (create or update) raises by exactly one, and the longest phrase.
struct FileState {
  std::int64_t saves = 0;
  std::int64_t longest = 0;
};

Result<FileState> file_state(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // The handle gets its owner before rc is looked at, because SQLite can hand one back even when
  // the open fails, and it still has to be closed.
  storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) return fail("cannot open " + path);
  // The server may still have the file open, so a lock is waited for instead of failing the read
  // at once.
  sqlite3_busy_timeout(raw, storage::BUSY_TIMEOUT_MS);
  auto stmt = prepare_statement(raw, "SELECT sum(version), max(length(replacement)) FROM snippets");
  if (!stmt) return std::unexpected(stmt.error());
  // An aggregate query gives one row even for an empty table; its NULLs then read as 0.
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(raw));
  return FileState{sqlite3_column_int64(stmt->get(), 0), sqlite3_column_int64(stmt->get(), 1)};
}

// A library holding one snippet, STORED_ID, whose phrase is "p".
Result<void> fresh_library(const std::string& path) {
  // The side files go too: a write-ahead log left from the session before must not meet the new
  // database. Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  // This open is there to create the schema. Its result goes out of scope with the if statement,
  // before the insert opens its own connection.
  if (auto made = storage::open_snippet_database(path); !made) return std::unexpected(made.error());
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) return fail("cannot open " + path);
  return execute_script(raw, std::string("INSERT INTO snippets(id, title, replacement, "
                                         "updated_at) VALUES ('") +
                                 STORED_ID + "', 'Stored', 'p', 0)");
}

// One session: what its replies said and what the file said back.
struct Session {
  int replies = 0;
  int saved = 0;           // replies that said the save was made
  int contradictions = 0;  // replies the file contradicts
  int saved_at = 0;        // the try that saved, 0 for none
  std::int64_t made = 0;   // saves the file gained in all
  bool signal = false;
};

// The order matters: a contradiction outranks everything, and a signal hides a save made earlier
// in the session. A save at try 3 gives '3'; the digit works for tries 1 to 9.
char mark(const Session& s) {
  if (s.contradictions > 0) return '!';
  if (s.signal) return 'x';
  if (s.replies == 0) return '-';
  return s.saved_at > 0 ? static_cast<char>('0' + s.saved_at) : 'n';
}

// The server on a fresh library under `limit_mib`, sent `line` until a
// reply says it saved or `tries` replies came, the file read after each.
Result<Session> run_session(const PressureSetup& setup, const std::string& exe,
                            const std::string& library, const std::string& line,
                            std::size_t phrase_bytes, std::size_t limit_mib, int tries) {
  if (auto fresh = fresh_library(library); !fresh) return std::unexpected(fresh.error());
  auto start = file_state(library);
  if (!start) return std::unexpected(start.error());
  // No handshake is made, so the save is the first line the server receives.
  ChildOptions options{"/usr/bin/prlimit",
                       {"--as=" + std::to_string(limit_mib << 20), "--", exe, "--allow-writes",
                        "--db", library},
                       setup.environment, setup.log_dir + "/saves.stderr"};
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  Session session;
  FileState before = *start;
  for (int attempt = 1; attempt <= tries && session.saved == 0; ++attempt) {
    // A failed send or a missing reply ends the session but not the sweep: a server that dies
    // under its limit is a result to record.
    if (!child->send(line)) break;
    auto reply = child->receive_line();
    if (!reply) break;
    ++session.replies;
    auto after = file_state(library);
    if (!after) return std::unexpected(after.error());
    const bool says_saved = reply->find(R"("isError":false)") != std::string::npos;
    // Both conditions are needed: the version sum shows that exactly one save happened, the length
    // that the whole phrase arrived. SQLite's length counts characters, which equals bytes here
    // because the phrase is plain ASCII.
    const bool in_file = after->saves - before.saves == 1 &&
                         after->longest == static_cast<std::int64_t>(phrase_bytes);
    const bool unchanged = after->saves == before.saves;
    // A reply that claims a save needs it in the file; any other reply needs the version sum
    // unchanged. An error reply after a sum that went from 1 to 2 therefore counts as a
    // contradiction.
    if (says_saved ? !in_file : !unchanged) ++session.contradictions;
    if (says_saved) session.saved_at = attempt;
    session.saved += says_saved ? 1 : 0;
    // The next try is judged against the file as it is now, so one unexpected save is not counted
    // again.
    before = *after;
  }
  const auto exit = child->finish();
  // prlimit replaces itself with the server, so this status is the server's own.
  session.signal = exit && WIFSIGNALED(exit->status);
  // Read once more after the process has ended, to catch a save that was made but never answered.
  // Such a save raises `made` and not `saved`.
  auto end = file_state(library);
  if (!end) return std::unexpected(end.error());
  session.made = end->saves - start->saves;
  return session;
}

struct Totals {
  int replies = 0, saved = 0, contradictions = 0, signals = 0;
  std::int64_t made = 0;
};

std::string totals_line(const std::string& name, const Totals& t) {
  char text[256];
  std::snprintf(text, sizeof text,
                "  %-16s %d replies, %d said saved, %d contradict the file, %d signals; "
                "saves in the files %lld (against %d successful replies)\n",
                name.c_str(), t.replies, t.saved, t.contradictions, t.signals,
                static_cast<long long>(t.made), t.saved);
  return text;
}

// The save request of `phrase`: a create, or an update of STORED_ID.
std::string save_line(const std::string& phrase, bool create) {
  // The phrase is pasted without escaping, so it must hold no quotes, backslashes or control
  // characters.
  return tool_call_line("save_snippet",
                        create ? R"({"title":"Big","phrase":")" + phrase + "\"}"
                               : std::string(R"({"id":")") + STORED_ID + R"(","phrase":")" +
                                     phrase + "\"}");
}

// One server's marks for `line` at every limit, its sessions added to `t`.
Result<std::string> sweep_limits(const PressureSetup& setup, const std::string& exe,
                                 const std::string& library, const std::string& line,
                                 std::size_t phrase_bytes,
                                 const std::vector<std::size_t>& limits_mib, int tries,
                                 Totals& t) {
  std::string marks;
  for (const std::size_t limit : limits_mib) {
    auto session = run_session(setup, exe, library, line, phrase_bytes, limit, tries);
    // An error here means that the harness itself failed, for example in reading the library, and
    // it stops the whole sweep.
    if (!session) return std::unexpected(session.error());
    t.replies += session->replies;
    t.saved += session->saved;
    t.contradictions += session->contradictions;
    t.signals += session->signal ? 1 : 0;
    t.made += session->made;
    marks += mark(*session);
  }
  return marks;
}

}  // namespace

std::vector<std::size_t> save_limits() {
  std::vector<std::size_t> limits;
  // From 48 to 576 MiB in steps of 16, both ends included: 34 limits, and so 34 marks per server
  // in a row.
  for (std::size_t mib = 48; mib <= 576; mib += 16) limits.push_back(mib);
  return limits;
}

std::string run_save_sweep(const PressureSetup& setup, const std::string& work_dir,
                           const std::vector<std::size_t>& sizes_mb,
                           const std::vector<std::size_t>& limits_mib, int tries) {
  std::filesystem::create_directories(work_dir);
  const std::string library = work_dir + "/lumaket.db";
  const auto started = std::chrono::steady_clock::now();
  // The vector fixes the column order. The pointers refer into `setup`, which outlives the sweep.
  const std::vector<std::pair<std::string, const std::string*>> servers = {
      {"this build", &setup.server}, {"previous release", &setup.baseline}};
  std::map<std::string, Totals> totals;
  std::string rows;
  for (const std::size_t mb : sizes_mb) {
    // Phrase sizes are decimal megabytes while limits are MiB: 8 MB is 8000000 bytes, about 7.6
    // MiB.
    const std::string phrase(mb * 1'000'000, 'e');
    for (const bool create : {true, false}) {
      const std::string line = save_line(phrase, create);
      char label[32];
      std::snprintf(label, sizeof label, "  %2zu MB %-7s", mb, create ? "create" : "update");
      rows += label;
      for (const auto& [name, exe] : servers) {
        // The first use of a name creates zeroed totals; later rows add to them, so they cover all
        // sizes and both kinds of save.
        auto marks = sweep_limits(setup, *exe, library, line, phrase.size(), limits_mib, tries,
                                  totals[name]);
        if (!marks) return "the sweep stopped: " + marks.error().chain() + "\n";
        rows += " " + *marks;
      }
      rows += "\n";
    }
  }
  std::string out = "a save, tried again up to " + std::to_string(tries) +
                    " times until a reply says it saved, per phrase size and kind; one mark "
                    "per limit:\n  1-9 saved at that try and in the file, n not saved and the "
                    "file unchanged, ! a reply the file contradicts, x ended by a signal, - no "
                    "reply\n  limits (MiB):";
  for (const std::size_t limit : limits_mib) out += " " + std::to_string(limit);
  out += "\n  columns: this build, then the previous release\n" + rows;
  // Goes through `servers` and not the map, which would sort by name, so the totals follow the
  // order of the columns.
  for (const auto& [name, exe] : servers) out += totals_line(name, totals[name]);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  char took[64];
  std::snprintf(took, sizeof took, "  (%.0f s)\n", seconds.count());
  return out + took;
}

}  // namespace lumaket::bench
