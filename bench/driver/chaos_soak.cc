/*
 * Drives the soak from set-up to final count: prepare() lays out the directories and starts the
 * other program, the reference and the server, then run() takes weighted random steps until the
 * time is up or the server cannot be started. Checks compare the library with ledger_ and run
 * SQLite's integrity check; failures go through contradiction(), which can keep a copy of the
 * files before restore_library() replaces them. Processes and connections share one library path,
 * so they have to let go of it before a restore and open it again afterwards.
 */
#include "driver/chaos_soak.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/sql_floor.h"
#include "support/sqlite_util.h"

namespace lumaket::bench {
namespace fs = std::filesystem;
namespace {

constexpr const char* LIBRARY_NAME = "lumaket.db";
constexpr std::size_t VERIFY_EVERY = 25;
constexpr std::size_t PRESERVED_CONTRADICTIONS = 8;
// A roll of step() for each kind of step: reads, a save, a big save, a
// burst of the other program, a schema change, a kill, a new limit, killed
// start-ups, a rename over the path, a copy.
constexpr std::uint64_t EACH_KIND[] = {0, 30, 46, 60, 70, 80, 85, 90, 93, 97};

PressureSetup server_setup(const ChaosConfig& config) {
  PressureSetup setup;
  setup.server = config.server_exe;
  const std::string home = fs::absolute(config.out_dir + "/home").string();
  setup.environment = environment_with_home(home);
  setup.log_dir = config.out_dir + "/logs";
  setup.log_file = home + "/.local/share/Tavrimonics/Lumaket/data/lumaket-mcp.log";
  return setup;
}

std::string limit_text(std::optional<std::size_t> limit) {
  return limit ? "--as " + std::to_string(*limit) + " MiB" : "no limit";
}

}  // namespace

// Members are initialised in the order the class declares them, so config_ has to stay first: the
// paths and seeds are read from it after the argument was moved from. The derived seeds keep the
// random streams apart: seed 2 gives 63 for the saves, 64 for the reads and, in prepare(), 65 for
// the other program.
Soak::Soak(ChaosConfig config)
    : config_(std::move(config)),
      lib_dir_(config_.out_dir + "/lib"),
      library_(lib_dir_ + "/" + LIBRARY_NAME),
      staging_(config_.out_dir + "/staging"),
      tally_(config_.out_dir + "/trail.txt", config_.seed),
      prng_(config_.seed),
      server_(server_setup(config_), library_),
      saves_(config_.seed * 31 + 1),
      reads_(config_.seed * 31 + 2) {}

Result<void> Soak::prepare() {
  std::error_code ec;
  // Remains of an earlier run would be taken for this run's findings, and copy_file() below fails
  // on a library that already exists.
  for (const std::string& dir : {lib_dir_, staging_}) fs::remove_all(dir, ec);
  for (const auto& entry : fs::directory_iterator(config_.out_dir, ec)) {
    if (entry.path().filename().string().starts_with("contradiction-")) fs::remove_all(entry.path(), ec);
  }
  for (const std::string& dir : {lib_dir_, staging_, config_.out_dir + "/home", config_.out_dir + "/logs"}) {
    fs::create_directories(dir, ec);
  }
  // Each call overwrites ec, so what is tested is this copy alone; a library directory that could
  // not be made shows as its failure.
  fs::copy_file(config_.library, library_, ec);
  if (ec) return fail("failed to copy " + config_.library + ": " + ec.message());
  auto other = OtherProgram::spawn(config_.self_exe, library_, config_.seed * 31 + 3, server_setup(config_));
  if (!other) return std::unexpected(other.error());
  other_.emplace(std::move(*other));
  if (auto open = other_->run("open"); !open) return fail("the other program", open.error());
  if (auto open = reference_.open(library_); !open) return open;
  if (!ensure_server()) return fail("the server does not start");
  return {};
}

std::size_t Soak::run() {
  tally_.event("chaos soak: seed " + std::to_string(config_.seed) + ", " +
               std::to_string(config_.minutes) + " min, server " + config_.server_exe);
  // A soak that cannot start counts as a contradiction, and the return comes before the summary
  // and chaos.txt.
  if (auto ready = prepare(); !ready) {
    contradiction("the soak could not start", ready.error().chain());
    return tally_.contradictions();
  }
  // First every kind of step once, in a random order, so that even a short
  // run injects every fault; then steps at random by their weights.
  std::vector<std::uint64_t> rolls(std::begin(EACH_KIND), std::end(EACH_KIND));
  // Shuffles from the back: with ten rolls, the first swap picks among places 0 to 9, the last
  // between 0 and 1. The order follows from the seed.
  for (std::size_t i = rolls.size(); i > 1; --i) std::swap(rolls[i - 1], rolls[prng_.between(0, i - 1)]);
  std::size_t steps = 0;
  // The clock is read between steps, so a step under way is finished, and a very short run may end
  // before the first ten rolls are used up.
  while (!give_up_ && tally_.seconds() < config_.minutes * 60) {
    step(steps < rolls.size() ? rolls[steps] : prng_.between(0, 99));
    if (++steps % VERIFY_EVERY == 0) verify_all("every " + std::to_string(VERIFY_EVERY) + " steps");
  }
  finish();
  const std::string summary = "chaos soak: " + std::to_string(tally_.seconds()) + " s, " +
                              std::to_string(steps) + " steps, seed " +
                              std::to_string(config_.seed) + "\n" + tally_.summary();
  std::fputs(summary.c_str(), stdout);
  std::ofstream(config_.out_dir + "/chaos.txt") << summary;
  return tally_.contradictions();
}

// The bounds go with EACH_KIND: 46, for example, must stay a big save with or without a limit.
// When a bound moves, the roll for its kind may have to move too.
void Soak::step(std::uint64_t roll) {
  if (roll < 28) return quiet_reads(static_cast<int>(prng_.between(1, 6)));
  if (roll < 45) return save(std::nullopt);
  // Big saves twice as often under a limit, where they find most.
  if (roll < (server_.limit_mib() ? 53 : 49)) return save(big_phrase_bytes());
  // Reached without a limit alone: rolls 49 to 52 turn from big saves into a single read, so the
  // kinds after them keep their weights.
  if (roll < 53) return quiet_reads(1);
  if (roll < 67) return busy();
  if (roll < 77) return schema_change();
  if (roll < 83) return kill_server();
  if (roll < 89) return new_limit();
  if (roll < 92) return killed_startups();
  if (roll < 96) return rename_over();
  make_copy();
}

void Soak::finish() {
  // Both writers are stopped first, so that the last check reads a file neither of them is
  // changing.
  if (server_.running()) check_exit(server_.stop(), "at the end");
  if (other_) other_->stop();
  verify_all("at the end");
}

bool Soak::ensure_server() {
  for (int attempt = 0; attempt < 12 && !server_.running(); ++attempt) {
    std::optional<ExitInfo> exit;
    auto started = server_.start(limit_, exit);
    if (started) {
      ++starts_;
      tally_.event("server started, " + limit_text(limit_));
      changed();
      return true;
    }
    const std::string why = started.error().chain() + "; " +
                            (exit ? describe_exit(*exit) : std::string("never spawned")) +
                            "\n  its standard error ends:\n" + server_.stderr_tail();
    // An unclean exit is a contradiction even under a limit, while a plain refusal to start is
    // expected there. A refusal without a limit is not recorded here but after the loop.
    if (exit && !ended_cleanly(*exit)) {
      contradiction("the server died starting, " + limit_text(limit_), why);
    } else if (limit_) {
      tally_.fault("server start-up refused under a limit (then a higher one)");
      tally_.event("start-up refused, " + limit_text(limit_) + ": " + why);
    }
    if (!limit_ && attempt >= 2) break;
    // Goes up by 64 MiB to at most 576, then to no limit: 500 becomes 564, then none. The new
    // value stays in limit_ for later starts. With no limit from the outset, three attempts are
    // made.
    limit_ = limit_ && *limit_ + 64 <= 576 ? std::optional(*limit_ + 64) : std::nullopt;
  }
  if (server_.running()) return true;
  contradiction("the server does not start without a limit", server_.stderr_tail());
  // The library itself may be what stops the server, so a fresh copy gets a try. restore_library()
  // calls this method again with restoring_ set, and a failure there ends the run.
  if (!restoring_) {
    restore_library();
    return server_.running();
  }
  give_up_ = true;
  return false;
}

void Soak::server_lost(const Reply& reply, std::string_view during) {
  // A hung server is still running, so it is killed once recorded; for one that ended, stop()
  // gives the exit status that goes into the report.
  if (reply.kind == Reply::Kind::Hung) {
    contradiction("the server hangs", std::string(during) + ": " + reply.line);
    server_.kill();
  } else {
    const ExitInfo exit = server_.stop();
    contradiction("the server ended while answering a request",
                  std::string(during) + ": " + describe_exit(exit) + ", " + limit_text(limit_) +
                      " (" + reply.line + ")\n  its standard error ends:\n" + server_.stderr_tail());
  }
  // What the request may have written is settled before anything builds on it.
  if (ensure_server()) verify_all("after the server was lost");
}

void Soak::check_exit(const ExitInfo& exit, std::string_view when) {
  tally_.check("server exits checked (exit code 0 when its input closes)");
  if (!exit.killed && WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0) return;
  contradiction("the server did not exit cleanly when its input closed",
                std::string(when) + ": " + describe_exit(exit) + ", " + limit_text(limit_) +
                    "\n  its standard error ends:\n" + server_.stderr_tail());
}

sqlite3* Soak::verifier() {
  // Opened on first use and kept. It would go on reading the old file after a new one takes the
  // path, so close_connections() must run before that.
  if (!verifier_) {
    auto db = open_floor_connection(library_.c_str(), Tuning::Default);
    if (!db) {
      contradiction("the library cannot be opened to check it", db.error().chain());
      return nullptr;
    }
    verifier_ = std::move(*db);
  }
  return verifier_.get();
}

void Soak::close_connections() {
  verifier_.reset();
  reference_.close();
}

void Soak::verify_all(std::string_view when) {
  sqlite3* db = verifier();
  if (db == nullptr) return restore_library();
  // A difference from the ledger is reported and the run keeps the file; it is a failed integrity
  // check that leads to a restore.
  for (const std::string& problem : ledger_.verify(db)) {
    contradiction("the file contradicts the client's ledger (" + std::string(when) + ")", problem);
  }
  tally_.check("whole-file comparisons with the ledger");
  tally_.check("integrity checks of the file");
  auto integrity = column_texts(db, "PRAGMA integrity_check");
  check_folder(when);
  if (integrity && !integrity->empty() && integrity->front() == "ok") return;
  contradiction("the library file is damaged (" + std::string(when) + ")",
                integrity ? (integrity->empty() ? "no answer" : integrity->front())
                          : integrity.error().chain());
  restore_library();
}

// A damaged file would repeat its one contradiction at every check from
// here on and hide any other: the run goes on with a fresh copy of the
// library it began with, as a person would restore a backup.
void Soak::restore_library(const std::string& origin) {
  // ensure_server() below can fail in its turn and would ask for another restore; the flag breaks
  // that circle.
  if (restoring_) return;
  restoring_ = true;
  tally_.fault("library restored after damage (to go on)");
  if (server_.running()) check_exit(server_.stop(), "before the library is restored");
  (void)other_->run("close");
  close_connections();
  std::error_code ec;
  // The -wal file belongs to the old library: left beside the new one, SQLite could try to replay
  // it into a file it does not match.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(library_ + suffix, ec);
  fs::copy_file(origin.empty() ? config_.library : origin, library_, ec);
  // The fresh copy holds none of the run's saves, so the ledger has to forget them, or the next
  // check would report them as missing.
  ledger_.replace({});
  (void)other_->run("open");
  if (auto open = reference_.open(library_); !open) tally_.event("reference: " + open.error().chain());
  changed();
  ensure_server();
  restoring_ = false;
}

void Soak::check_folder(std::string_view when) {
  tally_.check("library folder checked for files left behind");
  std::string left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(lib_dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == LIBRARY_NAME || name == std::string(LIBRARY_NAME) + "-wal" ||
        name == std::string(LIBRARY_NAME) + "-shm") {
      continue;
    }
    left += " " + name;
    // Removed so that the next check does not report the same file again.
    fs::remove(entry.path(), ec);
  }
  if (!left.empty()) {
    contradiction("files were left in the library's folder (" + std::string(when) + ")",
                  "found (and removed):" + left);
  }
}

void Soak::contradiction(std::string_view what, std::string_view detail) {
  const std::size_t n = tally_.contradiction(what, detail);
  // The first of each kind (the words before any "(when)"), up to a few:
  // one is enough to read it again.
  const std::string_view kind = what.substr(0, what.find(" ("));
  // emplace() gives false for a kind already kept. The tally has the contradiction either way;
  // just the copy of the files is skipped.
  if (preserved_.size() >= PRESERVED_CONTRADICTIONS || !preserved_.emplace(kind).second) return;
  // The files as they were when it was found, to be opened and read again.
  const std::string keep = config_.out_dir + "/contradiction-" + std::to_string(n);
  // Failed copies are passed over, since -wal and -shm need not exist.
  std::error_code ec;
  fs::create_directories(keep, ec);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::copy_file(library_ + suffix, keep + "/" + LIBRARY_NAME + suffix,
                  fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace lumaket::bench
