#ifndef LUMAKET_TESTS_E2E_OTHER_WRITER_H_
#define LUMAKET_TESTS_E2E_OTHER_WRITER_H_

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Another program writing the library file while the server serves it, as
// the desktop application may: a thread of the test with a connection of its
// own, running short transactions. It touches only its own rows, so that a
// test can check the server's rows exactly:
// - the pair: two snippets (PAIR_IDS) that every pair transaction rewrites
//   together, both to title "pair N", phrase "pair N body N" and category
//   PairEven or PairOdd by the parity of N. A read that shows them with
//   different N, or one with a title and phrase of different N, saw half a
//   transaction.
// - churn slots: snippets churn_id(slot) with the text binding
//   churn_binding(slot) (";w" + slot), inserted, changed and deleted. The
//   server may take those binding values first; the writer then yields (rolls
//   back) and never takes a binding from the server.
namespace lumaket::testing {

class OtherWriter {
 public:
  static constexpr int CHURN_SLOTS = 6;
  static constexpr const char* PAIR_IDS[2] = {"eeeeeeee-0000-4000-8000-0000000000a0",
                                              "eeeeeeee-0000-4000-8000-0000000000a1"};
  static std::string churn_id(int slot);
  static std::string churn_binding(int slot);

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
  // Ends the loop and joins the thread; the figures are final afterwards.
  void stop();

  int committed() const { return committed_; }
  int yielded() const { return yielded_; }
  // Unexpected failures of the writer's own statements.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void run();
  // Runs one transaction; false when it failed (rolled back).
  bool transaction(sqlite3* db, const std::string& sql, bool may_yield);

  std::filesystem::path file_;
  unsigned seed_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int allowed_ = 0;                  // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  int committed_ = 0, yielded_ = 0;  // the thread's until stop() joins it
  std::vector<std::string> problems_;
};

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_E2E_OTHER_WRITER_H_
