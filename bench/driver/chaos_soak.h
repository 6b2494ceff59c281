#ifndef LUMAKET_BENCH_DRIVER_CHAOS_SOAK_H_
#define LUMAKET_BENCH_DRIVER_CHAOS_SOAK_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/sqlite_handle.h"
#include "driver/chaos_ledger.h"
#include "driver/chaos_processes.h"
#include "driver/chaos_reads.h"
#include "driver/chaos_saves.h"
#include "driver/chaos_tally.h"
#include "gen/prng.h"

// The chaos soak: a real client of the real server process saves and
// reads beside another process that writes the same file and changes its
// schema, while the driver kills the server, restarts it under random
// address-space limits and renames other libraries over the library's path.
// Every acknowledged save must be in the file as acknowledged, every refused
// one must have left nothing, and every read made while nothing else writes
// must equal the statements' answer on that same file; anything else is a
// contradiction, printed with the trail that led to it.
namespace lumaket::bench {

struct ChaosConfig {
  std::string server_exe;  // the server under test
  std::string self_exe;    // this driver, run again as the other program
  std::string out_dir;     // everything the run writes
  std::string library;     // the library to start from (copied)
  // A library of many categories, renamed over the path now and then;
  // "" for none.
  std::string categories_library;
  double minutes = 1;
  std::uint64_t seed = 1;
};

class Soak {
 public:
  explicit Soak(ChaosConfig config);

  // Runs for the configured time and prints the counts; the number of
  // contradictions found (also when the run could not go on).
  std::size_t run();

 private:
  // A copy of the library that the other program made, with the client
  // snippets it holds: a library to rename over the path later.
  struct Copy {
    std::string path;
    std::map<std::string, ClientSnippet> promised;
    std::string sentinel;  // a category put in just before the rename
    std::string origin;    // the library it is a fresh copy of; "" for a copy made in the run
    std::string digest;    // of its bytes as they went over the path
  };
  enum class ReadContext { Quiet, Busy, Moved };

  // chaos_soak.cc: set-up, the loop, the server's life, the checks.
  Result<void> prepare();
  // One step; `roll` (0-99) picks which, by the weights in chaos_soak.cc.
  void step(std::uint64_t roll);
  void finish();
  bool ensure_server();
  void server_lost(const Reply& reply, std::string_view during);
  void check_exit(const ExitInfo& exit, std::string_view when);
  void verify_all(std::string_view when);
  void check_folder(std::string_view when);
  // Replaces a damaged library with a fresh copy of `origin` (by default
  // the library the run began with) and goes on.
  void restore_library(const std::string& origin = "");
  sqlite3* verifier();
  void close_connections();
  void contradiction(std::string_view what, std::string_view detail);
  void changed() { unchanged_reads_ = 0; }

  // chaos_steps.cc: the client's reads and saves, the other program's work.
  void quiet_reads(int n);
  void read(ReadContext context);
  void read(const ReadCall& call, ReadContext context);
  void judge_read(const ReadCall& call, const Reply& reply, ReadContext context);
  void judge_moved_read(const ReadCall& call, const Reply& reply);
  void save(std::optional<std::size_t> phrase_bytes);
  // The reply as read, none when there was none.
  std::optional<SaveReply> judge_save(const SaveCall& call, const Reply& reply);
  void check_saved(const SaveCall& call, const SaveReply& read);
  void check_refused(const SaveCall& call, const std::string& message);
  std::size_t big_phrase_bytes();
  void learn_boundary(std::size_t phrase_bytes, const SaveReply& outcome);
  void busy();
  void client_op(ReadContext context);
  void schema_change();
  void count_burst(const std::string& outcome);

  // chaos_faults.cc: kills, limits, renames, copies.
  void kill_server();
  void killed_startups();
  void new_limit();
  std::optional<std::size_t> random_limit();
  void make_copy();
  void rename_over();
  std::optional<Copy> rename_source();
  Result<void> mark_source(Copy& source);
  void rename_with_save_waiting(const Copy& source);
  void rename_after_save(const Copy& source);
  void after_rename(const Copy& source);
  void save_after_rename();
  // Whether the file at the path is intact and holds the content `source`
  // had; each way it is not is a contradiction, but for one reading while
  // `server_unaware`: the server started before the rename still runs and
  // has not yet found the move, so it may still hold the old file's journal
  // index at the path.
  bool check_renamed_in(const Copy& source, std::string_view when, bool server_unaware);

  ChaosConfig config_;
  std::string lib_dir_, library_, staging_;
  Tally tally_;
  Prng prng_;
  ServerUnderTest server_;
  std::optional<OtherProgram> other_;
  Ledger ledger_;
  Reference reference_;
  storage::SqliteConnection verifier_;
  SaveMaker saves_;
  ReadMaker reads_;
  std::optional<std::size_t> limit_;
  // Under each limit (MiB), the largest big phrase acknowledged and the
  // smallest refused: where running out of memory begins, and with it the
  // saves that may commit and still fail to answer.
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> boundary_;
  std::vector<Copy> copies_;
  std::set<std::string, std::less<>> preserved_;  // kinds of contradiction whose files were kept
  std::uint64_t files_made_ = 0;
  int unchanged_reads_ = 0;  // quiet reads since the file last changed
  bool give_up_ = false;     // the server cannot be started any more
  bool restoring_ = false;   // restore_library() runs
  std::uint64_t starts_ = 0;           // servers started
  std::uint64_t starts_at_rename_ = 0;  // starts_ when the last rename was made
  // Since the last rename, the server has answered a request with a
  // refusal that only its library's check of the file gives.
  bool found_move_ = false;
};

}  // namespace lumaket::bench

#endif  // LUMAKET_BENCH_DRIVER_CHAOS_SOAK_H_
