#ifndef LUMAKET_TESTS_E2E_OTHER_WRITER_H_
#define LUMAKET_TESTS_E2E_OTHER_WRITER_H_

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/save_ledger.h"

// Another program writing the library file while the server serves it, as
// the desktop application may: a thread of the test with a connection of its
// own, running short transactions on three kinds of rows:
// - the pair: two snippets (PAIR_IDS) that every pair transaction rewrites
//   together, both to title "pair N", phrase "pair N body N" and category
//   PairEven or PairOdd by the parity of N. A read that shows them with
//   different N, or one with a title and phrase of different N, saw half a
//   transaction.
// - churn slots: snippets churn_id(slot) with the text binding
//   churn_binding(slot) (";w" + slot), inserted, changed and deleted. The
//   server may take those binding values first; the writer then yields (rolls
//   back) and never takes a binding from the server.
// - contested snippets, which the server updates too: the writer creates
//   them (category "Contest"), renames and rephrases them, deletes them (a
//   deleted id is never used again; its slot gets a new one), makes them
//   enterprise, hides them (category "Clinical", or disabled), shows them
//   again, and moves their text binding to a value of POOL_BINDINGS (yielding
//   when another snippet holds it). Every such transaction raises the version
//   and is recorded as an OtherCommit, with the row as it found and left it.
namespace lumaket::testing {

class OtherWriter {
 public:
  static constexpr int CHURN_SLOTS = 6;
  static constexpr int CONTESTED_SLOTS = 4;
  static constexpr int POOL_BINDINGS = 4;
  static constexpr const char* PAIR_IDS[2] = {"eeeeeeee-0000-4000-8000-0000000000a0",
                                              "eeeeeeee-0000-4000-8000-0000000000a1"};
  static std::string churn_id(int slot);
  static std::string churn_binding(int slot);
  // ";k" + index: binding values that both the writer and the server give to
  // contested snippets.
  static std::string pool_binding(int index);

  // Puts the pair (at N = 0) and the categories PairEven and PairOdd into the
  // library, so that both categories are always listed. "" or the failure.
  static std::string prepare(const std::filesystem::path& file);

  OtherWriter(std::filesystem::path file, unsigned seed);
  ~OtherWriter();  // stops the thread
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

  void start();
  // Lets the writer run `transactions` more transactions. Paced so by the
  // test's requests, the writer overlaps the server's work without ever
  // holding the lock so often that a save waits out its busy timeout.
  void allow(int transactions);
  // Runs one contested transaction up to its COMMIT and returns the id of
  // the snippet it changed, with the write lock still held ("" when the
  // transaction could not be made; it is then rolled back). The caller sends
  // a request about that snippet and calls release(), after which the
  // writer commits a few milliseconds later: the request reaches the server
  // while another program holds the lock, as when the desktop application
  // writes. Blocks until the writer has its transaction open.
  std::string hold();
  void release();
  // The ids of contested snippets created so far, deleted ones included.
  std::vector<std::string> contested_ids();
  // Ends the loop and joins the thread; the figures are final afterwards.
  void stop();

  int committed() const { return committed_; }
  int yielded() const { return yielded_; }
  // The contested transactions that committed, in commit order.
  const std::vector<OtherCommit>& commits() const { return commits_; }
  // Unexpected failures of the writer's own statements.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void run();
  // Runs one transaction; false when it failed (rolled back).
  bool transaction(sqlite3* db, const std::string& sql, bool may_yield);
  void free_transaction(sqlite3* db);
  // Opens a contested transaction and makes its change; `commit` is then
  // ready to be committed. False when it was rolled back instead.
  bool open_contested(sqlite3* db, OtherCommit& commit);
  void commit_contested(sqlite3* db, OtherCommit commit);
  bool fail_statement(sqlite3* db, const std::string& sql, bool yields);
  std::string contested_change(const SnippetState& before, std::string& kind);
  void held_transaction(sqlite3* db, std::unique_lock<std::mutex>& lock);

  std::filesystem::path file_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, opened_;
  int allowed_ = 0;                   // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  bool hold_wanted_ = false;          // guarded by mutex_
  bool holding_ = false;              // guarded by mutex_
  bool released_ = false;             // guarded by mutex_
  std::string held_id_;               // guarded by mutex_
  std::vector<std::string> created_;  // guarded by mutex_
  // The thread's own until stop() joins it:
  std::mt19937 random_;
  int committed_ = 0, yielded_ = 0, generation_ = 0, counter_ = 0;
  int open_slot_ = 0;                     // the slot of the contested transaction open
  std::string current_[CONTESTED_SLOTS];  // "" while the slot has no snippet
  bool present_[CHURN_SLOTS] = {};
  int pair_counter_ = 0, churn_counter_ = 0;
  std::vector<OtherCommit> commits_;
  std::vector<std::string> problems_;
};

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_OTHER_WRITER_H_
