// A server killed with SIGKILL in the middle of a stream of saves: every save
// whose success reply left the server is in the library exactly as answered,
// every other save is there completely or not at all, and the file stays
// sound and opens.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/library.h"
#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "e2e/save_ledger.h"
#include "e2e/stress.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

// One save_snippet call of the stream; `update` names the snippet it
// changes, empty for a create.
struct PlannedSave {
  int rpc_id = 0;
  std::string update;
  nlohmann::json arguments;
};

struct KillFigures {
  int rounds = 0, acknowledged = 0, unacknowledged_applied = 0, unacknowledged_absent = 0;
  std::size_t checked = 0, intact = 0;
};

// Creates carry a binding of their own; updates rewrite the phrase, the
// favourite flag and sometimes the title and binding of a snippet no other
// save in flight touches.
PlannedSave plan_save(std::mt19937& random, const SaveLedger& ledger,
                      std::set<std::string>& in_flight, int round, int index) {
  const std::string tag = "r" + std::to_string(round) + "s" + std::to_string(index);
  PlannedSave save;
  save.rpc_id = round * 100 + index;
  std::vector<std::string> candidates;
  for (const auto& [id, state] : ledger.promised()) {
    if (!in_flight.contains(id)) candidates.push_back(id);
  }
  if (candidates.empty() || random() % 2 == 0) {
    save.arguments = {{"title", "kill " + tag},
                      {"category", "Kill"},
                      {"phrase", "phrase " + tag},
                      {"binding", ";k" + tag},
                      {"favorite", random() % 2 == 0}};
    return save;
  }
  save.update = candidates[random() % candidates.size()];
  in_flight.insert(save.update);
  save.arguments = {
      {"id", save.update}, {"phrase", "updated " + tag}, {"favorite", random() % 2 == 0}};
  if (random() % 2 == 0) save.arguments["title"] = "kill " + tag;
  const unsigned binding = random() % 3;
  if (binding == 0) save.arguments["binding"] = ";k" + tag;
  if (binding == 1) save.arguments["binding"] = "";
  return save;
}

// A save whose reply was never read: the file holds it completely or not at
// all. One found complete becomes a promise for the next rounds.
void check_unacknowledged(sqlite3* db, const PlannedSave& save, SaveLedger& ledger,
                          KillFigures& figures) {
  SCOPED_TRACE("unacknowledged " + save.arguments.dump());
  if (!save.update.empty()) {
    const SnippetState before = *ledger.find(save.update);
    const SnippetState after = updated_state(before, save.arguments);
    const auto stored = stored_state(db, save.update);
    ASSERT_TRUE(stored);
    if (*stored == after) {
      ledger.adopt(after);
      ++figures.unacknowledged_applied;
      return;
    }
    EXPECT_EQ(*stored, before) << "a half-applied update";
    ++figures.unacknowledged_absent;
    return;
  }
  const std::string title = save.arguments["title"].get<std::string>();
  const auto ids = ids_with_title(db, title);
  ASSERT_LE(ids.size(), 1u);
  if (ids.empty()) {
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM bindings WHERE value = ?1",
                         save.arguments["binding"].get<std::string>()),
              0)
        << "a binding without its snippet";
    ++figures.unacknowledged_absent;
    return;
  }
  SnippetState created = created_state(save.arguments);
  created.id = ids.front();
  EXPECT_EQ(stored_state(db, created.id), created) << "a half-written create";
  ledger.adopt(created);
  ++figures.unacknowledged_applied;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Waits until the log holds `count` records of save_snippet calls: the server
// has read the last request and is inside the tool, or just past it. The log
// is written unbuffered, record by record, so the wait needs no pause.
bool wait_for_save_calls(const std::filesystem::path& log, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + PROCESS_DEADLINE;
  while (std::chrono::steady_clock::now() < deadline) {
    if (occurrences(read_file_bytes(log), "mcp tool call: save_snippet") >= count) return true;
    std::this_thread::yield();
  }
  return false;
}

// Replies the server wrote before it died, by request id.
std::map<int, std::string> replies_by_id(const std::string& output) {
  std::map<int, std::string> replies;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_object() && reply.contains("id") && reply["id"].is_number_integer()) {
      replies[reply["id"].get<int>()] = line;
    }
  }
  return replies;
}

// The library after a kill: it opens, it is sound, and it keeps every
// promise; `pending` saves are acknowledged by a reply found in `output` or
// else checked for all or nothing.
void check_after_kill(const std::filesystem::path& db, const std::vector<PlannedSave>& pending,
                      const std::string& output, SaveLedger& ledger, KillFigures& figures) {
  ASSERT_TRUE(storage::open_snippet_database(db.string()));
  const auto probe = open_probe(db);
  ASSERT_TRUE(probe);
  ASSERT_EQ(soundness(probe.get()), "ok");
  const auto written = replies_by_id(output);
  for (const PlannedSave& save : pending) {
    auto reply = written.find(save.rpc_id);
    if (reply != written.end()) {
      ASSERT_TRUE(ledger.acknowledge(reply->second));
      ++figures.acknowledged;
    } else {
      check_unacknowledged(probe.get(), save, ledger, figures);
    }
  }
  figures.checked += ledger.promised().size();
  figures.intact += ledger.count_intact(probe.get());
}

TEST(KilledServer, AcknowledgedSavesSurviveAndTheRestIsAllOrNothing) {
  TestHome home;
  const std::filesystem::path db = home.root() / "lumaket.db";
  create_library(db);
  SaveLedger ledger;
  KillFigures figures;
  std::mt19937 random(1789);
  const int rounds = stress_rounds(20);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ServerProcess server(home.spec({"--allow-writes", "--db", db.string()}));
    std::set<std::string> in_flight;
    const int waited = static_cast<int>(random() % 6);
    const int unread = random() % 2 == 0 ? 0 : 1 + static_cast<int>(random() % 3);
    // Half of the rounds with unread saves kill the server as soon as they
    // are sent, which mostly lands before it reads them; the other half once
    // it has begun the last one, which lands inside or just after a save.
    const bool inside = unread > 0 && random() % 2 == 0;
    std::size_t calls = 0;
    if (inside) {
      server.send_line(ping_line(-1));  // the server has started and rotated its log
      ASSERT_EQ(server.read_line(), ping_reply(-1));
      calls = occurrences(read_file_bytes(home.log_file()), "mcp tool call: save_snippet");
    }
    for (int i = 0; i < waited; ++i) {
      const PlannedSave save = plan_save(random, ledger, in_flight, round, i);
      in_flight.clear();
      server.send_line(tool_call_line(save.rpc_id, "save_snippet", save.arguments.dump()));
      const auto reply = server.read_line();
      ASSERT_TRUE(reply);
      ASSERT_TRUE(ledger.acknowledge(*reply));
      ++figures.acknowledged;
    }
    std::vector<PlannedSave> pending;
    for (int i = waited; i < waited + unread; ++i) {
      pending.push_back(plan_save(random, ledger, in_flight, round, i));
      server.send_line(
          tool_call_line(pending.back().rpc_id, "save_snippet", pending.back().arguments.dump()));
    }
    if (inside) {
      ASSERT_TRUE(wait_for_save_calls(home.log_file(), calls + waited + unread));
    }
    server.kill(KILL_SIGNAL);
    const ProcessResult ended = server.wait();
    ASSERT_EQ(ended.signal, KILL_SIGNAL);

    check_after_kill(db, pending, ended.out, ledger, figures);
    if (::testing::Test::HasFatalFailure()) return;
    ++figures.rounds;
  }
  EXPECT_EQ(figures.intact, figures.checked);
  report_figures("kill: " + std::to_string(figures.rounds) + " rounds, " +
                 std::to_string(figures.acknowledged) + " saves acknowledged, " +
                 std::to_string(figures.unacknowledged_applied) +
                 " unacknowledged found applied, " + std::to_string(figures.unacknowledged_absent) +
                 " found absent; " + std::to_string(figures.checked) +
                 " promises checked after the kills, " + std::to_string(figures.intact) +
                 " intact, " + std::to_string(figures.checked - figures.intact) + " lost");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
