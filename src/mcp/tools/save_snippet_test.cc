/*
 * Exercises save_snippet for creates and updates, and checks both the reply and the rows left in
 * the library. The handler hands back an open transaction, so tests that expect a stored change
 * pass the outcome through committed first, while refusals are checked by comparing a dump of the
 * library before and after. Later tests cover a second writer holding the lock, a failing write
 * and a phrase that cannot be scanned; the last two also check that the cause reaches the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/identifier_guard/identifier_guard.h"
#include "core/uuid.h"
#include "mcp/tools/tools.h"
#include "support/log_capture.h"
#include "support/temp_library.h"
#include "support/tool_outcome.h"

namespace lumaket::mcp {
namespace LUMAKET_UNITY_ID {

using testing::insert_binding;
using testing::insert_snippet;
using testing::committed;
using testing::json_value;
using testing::outcome_text;
using testing::TempLibrary;

constexpr const char* SIG_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* DISABLED_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* ENTERPRISE_ID = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* CLINICAL_ID = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
// Visible to the assistant, unlike the three hidden snippets, but its stored title is one the
// identifier guard refuses.
constexpr const char* DOB_ID = "a3bb189e-8bf9-4888-9912-ace4e6543002";
// Well formed but never inserted, so it passes the check of the id's form and fails only at the
// lookup.
constexpr const char* UNKNOWN_ID = "11111111-2222-4333-8444-555555555555";

// `rest` is put in before the closing brace and must begin with its own comma: ,"favorite":true
// gives an object with id and favorite.
std::string with_id(const char* id, std::string_view rest = "") {
  return R"({"id":")" + std::string(id) + "\"" + std::string(rest) + "}";
}

// One snippet a tool may update (Signature, bound to ;sig) and some it may
// not see.
void fill(TempLibrary& lib) {
  insert_snippet(lib, {.id = SIG_ID, .title = "Signature", .category = "Email",
                       .phrase = "Best,\nAnna"});
  insert_binding(lib, SIG_ID, ";sig");
  // This one and the next two are each hidden for a single reason: disabled, of enterprise scope,
  // or clinical. The clinical category carries blanks and a capital, so it is recognised only if
  // it is trimmed and compared ignoring case.
  insert_snippet(lib, {.id = DISABLED_ID, .enabled = 0});
  insert_snippet(lib, {.id = ENTERPRISE_ID, .scope = "enterprise"});
  insert_snippet(lib, {.id = CLINICAL_ID, .category = " Clinical "});
  insert_snippet(lib, {.id = DOB_ID, .title = "Patient DOB 01/02/1990"});
}

// The stored row of `id` and its bindings, as one line.
std::string stored(TempLibrary& lib, std::string_view id) {
  const std::string key = "'" + std::string(id) + "'";
  // The fields are title, category, phrase, scope, enabled, favorite, version and bindings, as in
  // "Signature|Email|Best,\nAnna|personal|1|0|1|text:;sig:1". The inner ORDER BY fixes the order
  // of several bindings. A snippet that is gone with its bindings reads as a lone "|", since both
  // queries then give empty text.
  return lib.query_text(
             "SELECT title||'|'||category||'|'||replacement||'|'||scope||'|'||enabled||'|'||"
             "favorite||'|'||version FROM snippets WHERE id = " + key) +
         "|" +
         lib.query_text(
             "SELECT group_concat(kind||':'||value||':'||enabled, ',') FROM "
             "(SELECT * FROM bindings WHERE snippet_id = " + key + " ORDER BY kind, value)");
}

// The first case shows the defaults of a new snippet. In the second, title, category and binding
// are trimmed but the phrase keeps its blanks, and a null id counts as no id, so it is a create.
// Clinical notes is accepted because only the whole trimmed category is matched, not a part of it.
TEST(SaveSnippet, CreatesPersonalSnippets) {
  struct Case {
    std::string arguments;
    std::string snippet;  // the answer's snippet without its id
    std::string row;
  } cases[] = {
      {R"({"phrase":"Hi {{cursor}}"})",
       R"({"binding":null,"category":"Personal","enabled":true,"favorite":false,)"
       R"("phrase":"Hi {{cursor}}","preview":"Hi {{cursor}}","readOnly":false,)"
       R"("scope":"personal","title":"Untitled snippet"})",
       "Untitled snippet|Personal|Hi {{cursor}}|personal|1|0|1|"},
      {R"({"id":null,"phrase":" p ","title":" Hello ","category":" Work\n",)"
       R"("binding":" ;addr ","enabled":false,"favorite":true})",
       R"({"binding":";addr","category":"Work","enabled":false,"favorite":true,)"
       R"("phrase":" p ","preview":" p ","readOnly":false,"scope":"personal","title":"Hello"})",
       "Hello|Work| p |personal|0|1|1|text:;addr:1"},
      // Bindings are compared byte for byte: ;SIG is free beside ;sig.
      {R"({"phrase":"x","binding":";SIG","category":"Clinical notes"})",
       R"({"binding":";SIG","category":"Clinical notes","enabled":true,"favorite":false,)"
       R"("phrase":"x","preview":"x","readOnly":false,"scope":"personal",)"
       R"("title":"Untitled snippet"})",
       "Untitled snippet|Clinical notes|x|personal|1|0|1|text:;SIG:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempLibrary lib;
    fill(lib);
    // Without the commit the rows would go when the outcome does, and the queries below would not
    // find them.
    auto outcome = committed(save_snippet(lib.library(), json_value(c.arguments)));
    ASSERT_TRUE(outcome) << outcome.error().message;
    const nlohmann::json result = testing::outcome_value(outcome);
    EXPECT_EQ(result["created"], true);
    nlohmann::json snippet = result["snippet"];
    const std::string id = snippet["id"].get<std::string>();
    EXPECT_NE(id, SIG_ID);
    ASSERT_TRUE(parse_uuid(id)) << id;
    // The id is new on each run, so it is checked by itself and taken out before the exact
    // comparison.
    snippet.erase("id");
    EXPECT_EQ(write_compact(snippet), c.snippet);
    EXPECT_EQ(stored(lib, id), c.row);
    // A create must leave the existing snippet alone, even when the new binding differs from ;sig
    // only by case.
    EXPECT_EQ(stored(lib, SIG_ID), "Signature|Email|Best,\nAnna|personal|1|0|1|text:;sig:1");
  }
}

// A null argument counts as left out, so title null keeps Signature, while an empty binding is a
// value and removes ;sig. Each save raises the version by one, from 1 to 2, however many fields it
// changes.
TEST(SaveSnippet, UpdatesOnlyWhatIsGiven) {
  struct Case {
    std::string arguments;
    std::string binding;  // the answer's binding, as JSON
    std::string row;
  } cases[] = {
      {with_id(SIG_ID, R"(,"favorite":true)"), R"(";sig")",
       "Signature|Email|Best,\nAnna|personal|1|1|2|text:;sig:1"},
      {with_id(SIG_ID, R"(,"binding":"","title":null)"), "null",
       "Signature|Email|Best,\nAnna|personal|1|0|2|"},
      {with_id(SIG_ID, R"(,"binding":" ;s2\t","phrase":"New","enabled":false)"), R"(";s2")",
       "Signature|Email|New|personal|0|0|2|text:;s2:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    TempLibrary lib;
    fill(lib);
    auto outcome = committed(save_snippet(lib.library(), json_value(c.arguments)));
    ASSERT_TRUE(outcome) << outcome.error().message;
    const nlohmann::json result = testing::outcome_value(outcome);
    EXPECT_EQ(result["created"], false);
    EXPECT_EQ(result["snippet"]["id"], SIG_ID);
    EXPECT_EQ(result["snippet"]["binding"].dump(), c.binding);
    EXPECT_EQ(stored(lib, SIG_ID), c.row);
  }
}

// Bindings of other kinds belong to the desktop application: an update that
// leaves the binding out re-saves the first enabled text binding only, even
// when the binding shown for the snippet is of another kind.
TEST(SaveSnippet, KeepsTheTextBindingNotOneOfAnotherKind) {
  struct Binding {
    std::string value;
    std::string kind;
    int enabled;
  };
  // The save puts the kept text binding in place of all text bindings and leaves shortcuts as they
  // are. In the first case no text binding is enabled, so an empty one is saved: ;old goes,
  // Ctrl+Alt+S stays and the answer shows null. In the third, ;a2 is kept although inserted last,
  // and both ;b and ;c go.
  struct Case {
    std::vector<Binding> bindings;
    std::string binding;
    std::string kept;
  } cases[] = {
      {{{"Ctrl+Alt+S", "shortcut", 1}, {";old", "text", 0}}, "null",
       "shortcut:Ctrl+Alt+S:1"},
      {{{"A", "shortcut", 1}, {";t", "text", 1}}, R"(";t")", "shortcut:A:1,text:;t:1"},
      // Of several text bindings the first enabled one in binding order is
      // kept, not the last.
      {{{";c", "text", 1}, {";b", "text", 0}, {";a2", "text", 1}}, R"(";a2")", "text:;a2:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    TempLibrary lib;
    const std::string id = insert_snippet(lib, {.title = "Keyed"});
    for (const Binding& b : c.bindings) insert_binding(lib, id, b.value, b.kind, b.enabled);
    auto outcome = committed(
        save_snippet(lib.library(), json_value(with_id(id.c_str(), R"(,"favorite":true)"))));
    ASSERT_TRUE(outcome) << outcome.error().message;
    const nlohmann::json result = testing::outcome_value(outcome);
    EXPECT_EQ(result["snippet"]["binding"].dump(), c.binding);
    // Work and p are what insert_snippet fills in when a case gives no category or phrase.
    EXPECT_EQ(stored(lib, id), "Keyed|Work|p|personal|1|1|2|" + c.kept);
  }
}

// The handler writes its rows and leaves COMMIT to the tools/call envelope,
// which commits only once the reply that reports them is built: until then
// the library shows nothing, and a reply given up (memory ran out building
// it) takes the rows with it.
TEST(SaveSnippet, LeavesTheCommitToTheEnvelope) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "given up");
    TempLibrary lib;
    fill(lib);
    const std::string before = lib.dump();
    {
      // The outcome owns the transaction, so leaving this block without a commit rolls the rows
      // back before the final check reads them.
      auto outcome = save_snippet(lib.library(), json_value(with_id(SIG_ID, R"(,"phrase":"New")")));
      ASSERT_TRUE(outcome) << outcome.error().message;
      ASSERT_TRUE(outcome->uncommitted);
      // The dump sees committed rows only, so it must still equal the one taken before the save.
      EXPECT_EQ(lib.dump(), before);
      if (commit) {
        EXPECT_TRUE(outcome->uncommitted->commit());
      }
    }
    EXPECT_EQ(stored(lib, SIG_ID), commit ? "Signature|Email|New|personal|1|0|2|text:;sig:1"
                                          : "Signature|Email|Best,\nAnna|personal|1|0|1|text:;sig:1");
  }
}

// Several cases carry two or more faults to pin the order of the checks. A create reads phrase,
// title, category, binding, enabled and favorite in turn. An update first reads its snippet
// reference, which covers binding as well as id, so a malformed binding is reported before a
// malformed phrase. Hidden snippets answer like unknown ones, even when the request would enable
// them or move them out of the clinical category.
TEST(SaveSnippet, RefusesWithoutChangingTheLibrary) {
  // The reply puts the refused category before this text, trimmed but in the caller's own letter
  // case.
  const std::string clinical = " snippets are kept away from assistants; choose another category";
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {R"({})", "phrase is required for a new snippet"},
      {R"({"id":null,"title":5,"favorite":"yes"})", "phrase is required for a new snippet"},
      {R"({"phrase":5,"title":5})", "phrase must be a string"},
      {R"({"phrase":"p","title":5,"category":5})", "title must be a string"},
      {R"({"phrase":"p","category":true,"binding":1})", "category must be a string"},
      {R"({"phrase":"p","binding":1,"enabled":1})", "binding must be a string"},
      {R"({"phrase":"p","enabled":"true","favorite":"no"})", "enabled must be true or false"},
      {R"({"phrase":"p","favorite":1})", "favorite must be true or false"},
      {R"({"id":" nope","phrase":5})", " nope is not a snippet id"},
      {R"({"id":7,"phrase":5})", "id must be a string"},
      {with_id(SIG_ID, R"(,"binding":5,"phrase":5)"), "binding must be a string"},
      {with_id(UNKNOWN_ID, R"(,"phrase":"p")"), "No snippet matches"},
      {with_id(DISABLED_ID, R"(,"enabled":true)"), "No snippet matches"},
      {with_id(ENTERPRISE_ID, R"(,"favorite":true)"), "No snippet matches"},
      {with_id(CLINICAL_ID, R"(,"category":"Work")"), "No snippet matches"},
      {R"({"phrase":" \n\t"})", "Phrase cannot be empty"},
      {R"({"phrase":"p","binding":";sig"})", "Binding ;sig is already in use"},
      {R"({"phrase":"p","binding":"\u3000;sig "})", "Binding ;sig is already in use"},
      {R"({"phrase":"p","category":"CLINICAL"})", "CLINICAL" + clinical},
      {R"({"phrase":"p","category":" clinical\t"})", "clinical" + clinical},
      {with_id(SIG_ID, R"(,"category":"\u00A0Clinical ")"), "Clinical" + clinical},
      {R"({"phrase":"Born on\nDOB 01/02/1990"})",
       "Not saved: the phrase has what looks like a date of birth on line 2. "
       "Remove it or use a made-up example."},
      // The guard scans the whole request, the stored title included.
      {with_id(DOB_ID, R"(,"favorite":true)"),
       "Not saved: the title has what looks like a date of birth on line 1. "
       "Remove it or use a made-up example."},
  };
  // One library serves all cases, which works only because no case may change it.
  TempLibrary lib;
  fill(lib);
  const std::string before = lib.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(outcome_text(save_snippet(lib.library(), json_value(c.arguments))),
              "error: " + c.expected);
    // Compared after each case, so that a stray write is traced to the case that made it.
    EXPECT_EQ(lib.dump(), before);
  }
}

// Another process holds the write lock, changes the snippet and commits
// while the save waits for the lock: the save must decide on what that
// process committed, never on what it read before waiting.
TEST(SaveSnippet, DecidesOnWhatAnotherWriterCommittedMeanwhile) {
  // Each $ stands for the snippet's id. Where the save goes through, it builds on the other
  // writer's commit: the version goes from 2 to 3 under the title Renamed, and the binding kept is
  // ;other, not ;sig. Where the snippet has been deleted or hidden, the row stays just as the
  // other writer left it.
  struct Case {
    std::string other;     // the other process's change, inside its transaction
    std::string expected;  // the tool's answer
    std::string row;       // the snippet afterwards
  } cases[] = {
      {"DELETE FROM bindings WHERE snippet_id = '$'; DELETE FROM snippets WHERE id = '$'",
       "error: No snippet matches", "|"},
      {"UPDATE snippets SET scope = 'enterprise', title = 'Corporate', version = 2 "
       "WHERE id = '$'",
       "error: No snippet matches", "Corporate|Email|Best,\nAnna|enterprise|1|0|2|text:;sig:1"},
      {"UPDATE snippets SET category = 'clinical' WHERE id = '$'", "error: No snippet matches",
       "Signature|clinical|Best,\nAnna|personal|1|0|1|text:;sig:1"},
      {"UPDATE snippets SET enabled = 0 WHERE id = '$'", "error: No snippet matches",
       "Signature|Email|Best,\nAnna|personal|0|0|1|text:;sig:1"},
      {"UPDATE snippets SET title = 'Renamed', version = 2 WHERE id = '$'", "saved",
       "Renamed|Email|changed by assistant|personal|1|0|3|text:;sig:1"},
      {"UPDATE bindings SET value = ';other' WHERE snippet_id = '$'", "saved",
       "Signature|Email|changed by assistant|personal|1|0|2|text:;other:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    TempLibrary lib;
    fill(lib);
    std::string change = c.other;
    // Replaces one $ at a time until none is left; the first case has two. The search ends because
    // the id holds no $ itself.
    for (auto at = change.find('$'); at != std::string::npos; at = change.find('$'))
      change.replace(at, 1, SIG_ID);
    // IMMEDIATE takes the write lock at once, before the thread starts, so the save cannot slip in
    // ahead of the change.
    lib.exec("BEGIN IMMEDIATE; " + change);
    std::thread other([&] {
      // Gives the save time to reach the lock and wait there. A save that starts later finds the
      // change already committed and must give the same answer, so a slow run does not fail.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lib.exec("COMMIT");
    });
    auto outcome = committed(save_snippet(
        lib.library(), json_value(with_id(SIG_ID, R"(,"phrase":"changed by assistant")"))));
    // Joined before the first check, so that the thread is done with lib when the row is read. A
    // check that returned earlier would destroy a joinable thread, which ends the program.
    other.join();
    EXPECT_EQ(outcome ? "saved" : "error: " + outcome.error().message, c.expected);
    EXPECT_EQ(stored(lib, SIG_ID), c.row);
  }
}

TEST(SaveSnippet, ReportsStorageFailures) {
  // Resolving reads the library: its failures read like every reading tool's.
  auto bare = testing::library_with_tables("");
  EXPECT_EQ(outcome_text(save_snippet(*bare, json_value(with_id(SIG_ID, R"(,"favorite":true)")))),
            "error: Lumaket could not read its library");

  // The save itself reports its own outermost message.
  TempLibrary lib;
  fill(lib);
  // Only the insert of a binding is made to fail, so anything the save wrote ahead of it must be
  // rolled back for the dump to match.
  lib.exec("CREATE TRIGGER no_bindings BEFORE INSERT ON bindings "
           "BEGIN SELECT RAISE(ABORT, 'bindings are frozen'); END;");
  const std::string before = lib.dump();
  const auto arguments = json_value(with_id(SIG_ID, R"(,"binding":";new")"));
  // Set up after the library is filled, right before the save, so that the list compared below
  // holds only what the save logs.
  testing::LogCapture log;
  EXPECT_EQ(outcome_text(save_snippet(lib.library(), arguments)),
            "error: binding ;new could not be saved");
  EXPECT_EQ(lib.dump(), before);
  // The cause is logged once, where the reply is made.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[ERROR] mcp storage error: binding ;new could not be "
                                     "saved: bindings are frozen"});
}

// Text the guard cannot scan is refused unsaved; why it could not be scanned
// goes to the log only.
TEST(SaveSnippet, LogsWhyTextCouldNotBeChecked) {
  TempLibrary lib;
  const std::string before = lib.dump();
  testing::LogCapture log;
  // Nothing restores this cap when the test's scope ends, so it is put back to 0 straight after
  // the call and ahead of the checks; otherwise later scans would run under it too.
  identifier_guard::set_match_limit_cap_for_testing(100);
  // The 1000 blanks after ssn make the pattern's search run past the cap of 100, so the scan ends
  // in an error and not in a plain yes or no.
  const auto outcome = save_snippet(
      lib.library(), json_value(R"({"phrase":"ssn)" + std::string(1000, ' ') + R"(x"})"));
  identifier_guard::set_match_limit_cap_for_testing(0);
  EXPECT_EQ(outcome_text(outcome),
            "error: Not saved: the phrase could not be checked for patient identifiers. Nothing "
            "was saved.");
  EXPECT_EQ(lib.dump(), before);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[ERROR] identifier scan of the phrase failed: identifier "
                                     "pattern 2 (Social Security number) failed: match limit "
                                     "exceeded"});
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::mcp
