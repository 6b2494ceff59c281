// The server with --allow-writes beside another writer of the same library
// file (OtherWriter): a stream of saves (creates, updates, some colliding on
// the other writer's binding values, some refused by the rules), updates of
// snippets that the other writer renames, deletes, makes enterprise, hides
// and rebinds at the same time (often while it holds the lock with such a
// change of the very snippet), and reads. Every acknowledged save of the
// server's own snippets must be in the file exactly as answered, every
// refusal must leave nothing, no read may show half a transaction, the
// shared snippets must be explained by one serial order of both sides'
// commits, and the file must stay sound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/other_writer.h"
#include "e2e/process.h"
#include "e2e/rpc_lines.h"
#include "e2e/save_ledger.h"
#include "e2e/stress.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

const std::string IDENTIFIER_SENTENCE =
    "Not saved: the phrase has what looks like a medical record number on line 2. Remove it or "
    "use a made-up example.";

// N when `title`, `phrase` and `category` are one pair state "pair N",
// "pair N body N", PairEven/PairOdd; else -1.
long pair_state(const std::string& title, const std::string& phrase, const std::string& category) {
  if (title.rfind("pair ", 0) != 0) return -1;
  const std::string n = title.substr(5);
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long counter = std::stol(n);
  if (phrase != "pair " + n + " body " + n) return -1;
  return category == (counter % 2 == 0 ? "PairEven" : "PairOdd") ? counter : -1;
}

struct StreamFigures {
  int attempted = 0, acknowledged = 0, refused = 0, reads = 0, contested = 0, held = 0;
  int in_use = 0, lost_race = 0;  // ;w bindings found taken before or inside the transaction
};

// The test's side of the run: it sends requests one at a time, checks each
// reply, and remembers what acknowledged saves promise.
class SaveStream {
 public:
  SaveStream(ServerProcess& server, OtherWriter& writer, unsigned seed)
      : server_(server), writer_(writer), random_(seed) {}

  void step() {
    const unsigned pick = random_() % 24;
    if (pick < 6) return create();
    if (pick < 9) return update();
    if (pick < 12) return refuse();
    if (pick < 19) return contest();
    return read();
  }

  SaveLedger ledger;
  StreamFigures figures;
  std::vector<std::string> refused_titles;  // creates that must have left nothing

 private:
  std::string reply_to(const std::string& tool, const nlohmann::json& arguments) {
    server_.send_line(tool_call_line(++rpc_id_, tool, arguments.dump()));
    auto reply = server_.read_line();
    if (!reply) ADD_FAILURE() << "no reply to " << arguments.dump();
    return reply.value_or("");
  }

  // A binding for a save: none, one of the server's own, or a value of the
  // other writer's (which may be taken when the save runs).
  std::string some_binding(bool& may_collide) {
    const unsigned pick = random_() % 5;
    may_collide = pick < 2;
    const int slot = static_cast<int>(random_() % OtherWriter::CHURN_SLOTS);
    if (may_collide) return OtherWriter::churn_binding(slot);
    return pick < 4 ? ";s" + std::to_string(++counter_) : "";
  }

  // Sends a save that must succeed, or (when `may_collide`) may be refused
  // for its binding; a success is recorded in the ledger.
  void save(const nlohmann::json& arguments, bool may_collide) {
    ++figures.attempted;
    const std::string reply = reply_to("save_snippet", arguments);
    const std::string binding = arguments.value("binding", "");
    const auto failure = tool_failure(reply);
    const bool in_use = failure && *failure == "Binding " + binding + " is already in use";
    const bool lost_race = failure && *failure == "binding " + binding + " could not be saved";
    if (may_collide && (in_use || lost_race)) {
      ++(in_use ? figures.in_use : figures.lost_race);
      if (!arguments.contains("id")) {
        refused_titles.push_back(arguments["title"].get<std::string>());
      }
      return;
    }
    if (ledger.acknowledge(reply)) ++figures.acknowledged;
  }

  void create() {
    const std::string n = std::to_string(++counter_);
    bool may_collide = false;
    nlohmann::json arguments = {{"title", "srv " + n},
                                {"category", random_() % 2 == 0 ? "Srv" : "Email"},
                                {"phrase", "server " + n},
                                {"binding", some_binding(may_collide)},
                                {"favorite", random_() % 2 == 0},
                                {"enabled", random_() % 10 != 0}};
    save(arguments, may_collide);
  }

  // An id of the server's own snippets that tools still show, or "".
  std::string visible_snippet() {
    std::vector<std::string> ids;
    for (const auto& [id, state] : ledger.promised()) {
      if (state.enabled) ids.push_back(id);
    }
    return ids.empty() ? "" : ids[random_() % ids.size()];
  }

  void update() {
    const std::string id = visible_snippet();
    if (id.empty()) return create();
    bool may_collide = false;
    nlohmann::json arguments = {{"id", id},
                                {"phrase", "server " + std::to_string(++counter_) + " rev"},
                                {"favorite", random_() % 2 == 0}};
    if (random_() % 3 != 0) arguments["binding"] = some_binding(may_collide);
    if (random_() % 2 == 0) arguments["title"] = "srv " + std::to_string(counter_) + " renamed";
    save(arguments, may_collide);
  }

  // A binding that one of the server's snippets holds, or "".
  std::string held_binding() {
    std::vector<std::string> held;
    for (const auto& [id, state] : ledger.promised()) {
      held.insert(held.end(), state.bindings.begin(), state.bindings.end());
    }
    return held.empty() ? "" : held[random_() % held.size()];
  }

  // A save that a rule refuses, as a create or as an update of one of the
  // server's snippets; the reply must be the rule's exact message.
  void refuse() {
    const std::string title = "refused " + std::to_string(++counter_);
    nlohmann::json arguments = {{"title", title}, {"phrase", "refused phrase"}};
    std::string message = "Phrase cannot be empty";
    const unsigned rule = random_() % 4;
    const std::string held = rule == 3 ? held_binding() : "";
    if (rule == 0) {
      arguments["category"] = " clinical ";
      message = "clinical snippets are kept away from assistants; choose another category";
    } else if (rule == 1) {
      arguments["phrase"] = "refused\nMRN: 12345";
      message = IDENTIFIER_SENTENCE;
    } else if (!held.empty()) {
      arguments["binding"] = held;  // a create: an update could hold it itself
      message = "Binding " + held + " is already in use";
    } else {
      arguments["phrase"] = " \n\t";
    }
    const std::string id = held.empty() && random_() % 2 == 0 ? visible_snippet() : "";
    if (id.empty()) {
      refused_titles.push_back(title);
    } else {
      arguments["id"] = id;
    }
    ++figures.attempted;
    ++figures.refused;
    const std::string reply = reply_to("save_snippet", arguments);
    EXPECT_EQ(reply, tool_error_reply(rpc_id_, message));
  }

  // A snippet the other writer made: mostly one of the latest, which may
  // still exist, sometimes any, which is likely deleted. "" before any.
  std::string some_contested() {
    const std::vector<std::string> ids = writer_.contested_ids();
    if (ids.empty()) return "";
    const std::size_t recent = std::min<std::size_t>(ids.size(), 2 * OtherWriter::CONTESTED_SLOTS);
    const std::size_t span = random_() % 4 == 0 ? ids.size() : recent;
    return ids[ids.size() - 1 - random_() % span];
  }

  // Arguments of an update of a shared snippet: a new phrase, and at times
  // a title, favorite, binding (the writer's pool, one of the server's own,
  // or none), category or a disabled flag of the server's choosing.
  nlohmann::json contested_update(const std::string& id) {
    const std::string n = std::to_string(++counter_);
    nlohmann::json arguments = {{"id", id}, {"phrase", "srv contest " + n}};
    if (random_() % 3 == 0) arguments["title"] = "srv title " + n;
    if (random_() % 2 == 0) arguments["favorite"] = random_() % 2 == 0;
    const unsigned binding = random_() % 6;
    if (binding == 0) arguments["binding"] = ";c" + n;
    if (binding == 1) arguments["binding"] = "";
    if (binding == 2) {
      arguments["binding"] =
          OtherWriter::pool_binding(static_cast<int>(random_() % OtherWriter::POOL_BINDINGS));
    }
    if (random_() % 10 == 0) arguments["category"] = "Email";
    if (random_() % 20 == 0) arguments["enabled"] = false;
    return arguments;
  }

  // An update of a snippet that the other writer changes too. Half of them
  // are sent while the writer holds the lock with a change of that very
  // snippet made and not yet committed. The reply is judged at the end, in
  // the serial order of both sides (SaveLedger::check_serial_order).
  void contest() {
    const bool held = random_() % 2 == 0;
    const std::string id = held ? writer_.hold() : some_contested();
    if (id.empty()) {
      if (held) writer_.release();
      return;
    }
    const nlohmann::json arguments = contested_update(id);
    ++figures.attempted;
    ++figures.contested;
    if (held) ++figures.held;
    server_.send_line(tool_call_line(++rpc_id_, "save_snippet", arguments.dump()));
    if (held) writer_.release();
    auto reply = server_.read_line();
    if (!reply) ADD_FAILURE() << "no reply to " << arguments.dump();
    ledger.record_shared(arguments, reply.value_or(""));
  }

  void read();
  void check_pair_search(const nlohmann::json& result);
  void check_own_snippet(const std::string& id, const std::string& reply);

  ServerProcess& server_;
  OtherWriter& writer_;
  std::mt19937 random_;
  int rpc_id_ = 0;
  int counter_ = 0;
};

void SaveStream::read() {
  ++figures.reads;
  const std::string own = visible_snippet();
  switch (random_() % 4) {
    case 0: {
      const auto result = tool_success(reply_to("search_snippets", {{"query", "pair"}}));
      ASSERT_TRUE(result);
      return check_pair_search(*result);
    }
    case 1: {
      const auto result = tool_success(reply_to("get_snippet", {{"id", OtherWriter::PAIR_IDS[1]}}));
      ASSERT_TRUE(result);
      EXPECT_GE(pair_state(string_member(*result, "title"), string_member(*result, "phrase"),
                           string_member(*result, "category")),
                0)
          << "half a pair transaction: " << result->dump();
      return;
    }
    case 2: {
      const auto result = tool_success(reply_to("list_categories", nlohmann::json::object()));
      ASSERT_TRUE(result);
      nlohmann::json even, odd;
      for (const auto& entry : member_value(*result, "categories")) {
        if (string_member(entry, "name") == "PairEven") even = member_value(entry, "count");
        if (string_member(entry, "name") == "PairOdd") odd = member_value(entry, "count");
      }
      EXPECT_TRUE((even == 2 && odd == 0) || (even == 0 && odd == 2))
          << "the pair split across categories: " << result->dump();
      return;
    }
    default:
      if (own.empty()) return;
      return check_own_snippet(own, reply_to("get_snippet", {{"id", own}}));
  }
}

void SaveStream::check_pair_search(const nlohmann::json& result) {
  std::vector<long> states;
  for (const auto& summary : member_value(result, "snippets")) {
    const std::string id = string_member(summary, "id");
    if (id != OtherWriter::PAIR_IDS[0] && id != OtherWriter::PAIR_IDS[1]) continue;
    states.push_back(pair_state(string_member(summary, "title"), string_member(summary, "preview"),
                                string_member(summary, "category")));
  }
  ASSERT_EQ(states.size(), 2u) << result.dump();
  EXPECT_TRUE(states[0] >= 0 && states[0] == states[1])
      << "half a pair transaction: " << result.dump();
}

// The server's own snippets are never touched by the other writer, so a read
// must show exactly what the last acknowledged save answered.
void SaveStream::check_own_snippet(const std::string& id, const std::string& reply) {
  const SnippetState& promised = *ledger.find(id);
  const auto result = tool_success(reply);
  ASSERT_TRUE(result) << reply;
  const nlohmann::json binding = member_value(*result, "binding");
  const std::vector<std::string> bindings =
      binding.is_string() ? std::vector{binding.get<std::string>()} : std::vector<std::string>{};
  EXPECT_EQ(string_member(*result, "title"), promised.title);
  EXPECT_EQ(string_member(*result, "category"), promised.category);
  EXPECT_EQ(string_member(*result, "phrase"), promised.phrase);
  EXPECT_EQ(member_value(*result, "favorite"), promised.favorite);
  EXPECT_EQ(bindings, promised.bindings);
}

// "create 3, delete 1, ...": the other writer's contested commits by kind.
std::string commit_kinds(const std::vector<OtherCommit>& commits) {
  std::map<std::string, int> counts;
  for (const OtherCommit& commit : commits) ++counts[commit.kind];
  std::string text;
  for (const auto& [kind, count] : counts) {
    text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  return text;
}

TEST(ConcurrentWriter, SavesAndReadsStayExactBesideAnotherWriter) {
  TestHome home;
  const std::filesystem::path db = home.root() / "lumaket.db";
  create_library(db);
  ASSERT_EQ(OtherWriter::prepare(db), "");
  ServerProcess server(home.spec({"--allow-writes", "--db", db.string()}));
  OtherWriter writer(db, 4242);
  SaveStream stream(server, writer, 2024);
  writer.start();
  const int steps = 300 * stress_rounds(1);
  for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
    writer.allow(2);
    stream.step();
  }
  writer.stop();
  server.close_input();
  EXPECT_EQ(server.wait().exit_code, 0);
  EXPECT_EQ(writer.problems(), std::vector<std::string>{});
  EXPECT_GT(writer.committed(), 0);

  const auto probe = open_probe(db);
  ASSERT_TRUE(probe);
  EXPECT_EQ(soundness(probe.get()), "ok");
  const std::size_t intact = stream.ledger.count_intact(probe.get());
  EXPECT_EQ(intact, stream.ledger.promised().size());
  for (const std::string& title : stream.refused_titles) {
    EXPECT_EQ(ids_with_title(probe.get(), title), std::vector<std::string>{}) << title;
  }
  EXPECT_EQ(
      count_rows(probe.get(), "SELECT COUNT(*) FROM snippets WHERE replacement LIKE 'refused%'"),
      0);
  const SerialFigures serial = stream.ledger.check_serial_order(probe.get(), writer.commits());
  EXPECT_EQ(serial.explained, serial.snippets);
  EXPECT_GT(serial.applied, 0);
  const StreamFigures& f = stream.figures;
  report_figures(
      "concurrent writer: " + std::to_string(f.attempted) + " saves attempted, " +
      std::to_string(f.acknowledged) + " acknowledged, " + std::to_string(f.refused) +
      " refused by the rules, " + std::to_string(f.in_use) + " + " + std::to_string(f.lost_race) +
      " refused for a ;w binding taken before / inside the transaction; " +
      std::to_string(stream.ledger.promised().size()) + " snippets promised, " +
      std::to_string(intact) + " intact, " +
      std::to_string(stream.ledger.promised().size() - intact) + " lost; " +
      std::to_string(f.reads) +
      " reads checked; other writer: " + std::to_string(writer.committed()) +
      " transactions committed, " + std::to_string(writer.yielded()) + " yielded a binding");
  report_figures("shared snippets: " + std::to_string(f.contested) + " server saves (" +
                 std::to_string(f.held) +
                 " sent while the writer held the lock): " + std::to_string(serial.applied) +
                 " applied, " + std::to_string(serial.hidden) + " refused as missing or hidden, " +
                 std::to_string(serial.in_use) + " + " + std::to_string(serial.lost_race) +
                 " refused for a binding in use / taken inside, " + std::to_string(serial.locked) +
                 " timed out on the lock; other writer's commits: " +
                 commit_kinds(writer.commits()) + "; " + std::to_string(serial.explained) + " of " +
                 std::to_string(serial.snippets) + " snippets explained by one serial order");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
