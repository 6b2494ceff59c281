#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/storage/library.h"
#include "support/schema_changes.h"
#include "support/snapshot_differential.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::reasons_to_step_aside;
using lumaket::testing::run_tool;
using lumaket::testing::TempLibrary;

// Snippets whose sort keys tie (one of them unreadable, so that the order
// of its WARN record shows too), inserted in an order that no index
// keeps, and more favourites than a search's limit shows.
constexpr const char* TIED_ROWS =
    "INSERT INTO snippets(id, title, category, replacement, favorite, updated_at) VALUES "
    "('33333333-3333-4333-8333-333333333333', 'Same', 'Work', 'r1', 0, 3),"
    "('11111111-1111-4111-8111-111111111111', 'same', 'work', 'r2', 0, 1),"
    "('not an id', 'Same', 'Work', 'r unreadable', 0, 5),"
    "('22222222-2222-4222-8222-222222222222', 'SAME', 'Work', 'r3', 0, 2);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
    "INSERT INTO snippets(id, title, category, replacement, favorite, updated_at) "
    "SELECT printf('44444444-4444-4444-8444-%012d', 13 - i), 'Fav', 'Work', 'fav r' || i, 1, i "
    "FROM n;";

struct Change {
  const char* name;
  const char* before;  // the schema the snapshot is read in
  const char* change;  // what another program does after it served
};

const Change CHANGES[] = {
    {"index on favorite", "", "CREATE INDEX t ON snippets(favorite)"},
    {"index serving the whole order", "",
     "CREATE INDEX t ON snippets(favorite, category COLLATE NOCASE, title COLLATE NOCASE)"},
    {"descending index, analyzed", "",
     "CREATE INDEX t ON snippets(favorite DESC, category COLLATE NOCASE, title COLLATE NOCASE, "
     "updated_at DESC); ANALYZE"},
    {"covering index", "",
     "CREATE INDEX t ON snippets(category, title, id, replacement, scope, enabled, favorite, "
     "version, updated_at)"},
    {"index that serves nothing", "", "CREATE INDEX t ON snippets(title)"},
    {"index dropped", "CREATE INDEX t ON snippets(favorite)", "DROP INDEX t"},
    {"ANALYZE", "CREATE INDEX t ON snippets(favorite)", "ANALYZE"},
    // Each edit turns the plan from one of these into the other: the index
    // and a partial sort, a scan and a whole sort.
    {"statistics edited", "CREATE INDEX t ON snippets(favorite); ANALYZE",
     "UPDATE sqlite_stat1 SET stat = '1000000 1' WHERE idx = 't'"},
    {"statistics edited back",
     "CREATE INDEX t ON snippets(favorite); ANALYZE;"
     "UPDATE sqlite_stat1 SET stat = '1000000 1' WHERE idx = 't'",
     "UPDATE sqlite_stat1 SET stat = '16 8' WHERE idx = 't'"},
    {"statistics of the category index", "ANALYZE",
     "UPDATE sqlite_stat1 SET stat = '1000000 500000' WHERE idx = 'idx_snippets_category'"},
    {"column added", "", "ALTER TABLE snippets ADD COLUMN note TEXT DEFAULT 'x'"},
    {"row id renamed", "",
     "ALTER TABLE snippets ADD COLUMN ROWID INTEGER DEFAULT 7;"
     "ALTER TABLE snippets ADD COLUMN oid TEXT"},
    {"every row id name taken", "",
     "ALTER TABLE snippets ADD COLUMN rowid INTEGER; ALTER TABLE snippets ADD COLUMN _rowid_ "
     "INTEGER; ALTER TABLE snippets ADD COLUMN OID INTEGER"},
    {"VACUUM", "DELETE FROM snippets WHERE replacement = 'fav r3'", "VACUUM"},
    {"new table", "", "CREATE TABLE t(x)"},
};

nlohmann::json search_for(const char* query) {
  nlohmann::json arguments = nlohmann::json::object();
  arguments["query"] = query;
  arguments["limit"] = 10;
  return arguments;
}

struct Call {
  const char* tool;
  nlohmann::json arguments;
};

// Another program changes the schema after the snapshot served one, two or
// three requests: every answer after the change, its tie order and its log
// records, is that of a library opened afresh that reads through the
// statements, and the snapshot answered unless the change left it unable
// to stand for them.
TEST(SnapshotReads, AnswerAsAFreshLibraryAfterEverySchemaChange) {
  const Call calls[] = {{"search_snippets", search_for("")},
                        {"search_snippets", search_for("same")},
                        {"search_snippets", search_for("r")},
                        {"list_categories", nlohmann::json::object()}};
  for (const Change& c : CHANGES) {
    for (int served = 1; served <= 3; ++served) {
      SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(served));
      TempLibrary lib;
      lib.exec(TIED_ROWS);
      lib.exec(c.before);
      lib.library().set_read_path(ReadPath::SnapshotAlways);
      for (int i = 0; i < served; ++i) {
        (void)run_tool(lib.library(), calls[i].tool, calls[i].arguments);
      }
      lib.exec(c.change);
      auto fresh = open_snippet_database(lib.path().string());
      ASSERT_TRUE(fresh);
      (*fresh)->set_read_path(ReadPath::Statements);
      for (const Call& call : calls) {
        SCOPED_TRACE(call.arguments.dump());
        const SnapshotCounters before = lib.library().snapshot_counters();
        EXPECT_EQ(run_tool(lib.library(), call.tool, call.arguments),
                  run_tool(**fresh, call.tool, call.arguments));
        const SnapshotCounters after = lib.library().snapshot_counters();
        if (after.answers > before.answers) continue;
        const auto allowed = reasons_to_step_aside(lib.second_connection(), call.tool,
                                                   call.arguments);
        for (std::size_t r = 0; r < STATEMENTS_REASONS; ++r) {
          if (after.statements[r] == before.statements[r]) continue;
          EXPECT_NE(std::ranges::find(allowed, StatementsReason(r)), allowed.end())
              << "the statements answered: " << reason_name(StatementsReason(r));
        }
      }
    }
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
