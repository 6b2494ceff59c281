// Generated libraries (now and then with columns named like the row id),
// writes and schema changes by another connection between requests and
// between list_categories' two reads, and search_snippets and
// list_categories calls: every reply and log record answered from the
// library's snapshot must be the one the statements give, and the snapshot
// must answer wherever it can.
// One library file lives for the whole run; each input empties it and fills
// it afresh through the other connection. Libraries stay small (up to 15
// snippets, many of them tied) and an input makes one to four requests:
// what the snapshot can get wrong shows in ties, unreadable rows and the
// states between writes, not in size, and cheap executions let a campaign
// run to millions of them. At exit the run reports how many requests it
// compared.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/storage/library.h"
#include "support/schema_changes.h"
#include "support/snapshot_differential.h"

namespace {

using lumaket::testing::Choices;

struct Fixture {
  lumaket::testing::CommitBetweenReads commits;  // before the library opens
  std::filesystem::path file;
  std::unique_ptr<lumaket::storage::SnippetLibrary> library;
  sqlite3* other = nullptr;  // stands for the desktop application
};

Fixture* fixture = nullptr;
std::uint64_t requests_compared = 0;

void close_fixture() {
  if (fixture == nullptr) return;
  std::fprintf(stderr, "snapshot fuzz: %llu requests compared\n",
               static_cast<unsigned long long>(requests_compared));
  sqlite3_close(fixture->other);
  fixture->library.reset();
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(fixture->file.string() + suffix, ignored);
  }
}

Fixture& the_fixture() {
  if (fixture != nullptr) return *fixture;
  fixture = new Fixture;
  fixture->file = std::filesystem::temp_directory_path() /
                  ("lumaket-snapshot-fuzz-" + std::to_string(getpid()) + ".db");
  auto opened = lumaket::storage::open_snippet_database(fixture->file.string());
  if (!opened) std::abort();
  fixture->library = std::move(*opened);
  if (sqlite3_open(fixture->file.c_str(), &fixture->other) != SQLITE_OK) std::abort();
  sqlite3_exec(fixture->other, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  std::atexit(close_fixture);
  return *fixture;
}

// Generated SQL may be refused in part (a value a constraint rejects); what
// was written is what both sides read.
void write(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, ("BEGIN;" + sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = the_fixture();
  Choices choices({data, size}, size);
  std::string rows = lumaket::testing::undo_schema_changes_sql(f.other) +
                     "DELETE FROM bindings; DELETE FROM snippets; DELETE FROM categories;" +
                     lumaket::testing::generated_rows_sql(choices,
                                                          static_cast<int>(choices.below(16)));
  if (choices.percent(10)) rows += lumaket::testing::generated_rowid_columns_sql(choices);
  write(f.other, rows);
  const std::uint32_t requests = 1 + choices.below(4);
  for (std::uint32_t i = 0; i < requests; ++i) {
    if (choices.percent(40)) write(f.other, lumaket::testing::generated_write_sql(choices));
    if (choices.percent(8)) lumaket::testing::make_schema_change(f.other, choices);
    if (choices.percent(10)) {
      const std::string difference =
          lumaket::testing::compare_list_categories_across_commit(*f.library, f.other, choices);
      if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::abort();
      }
      ++requests_compared;
      continue;
    }
    const bool list = choices.percent(25);
    const nlohmann::json arguments =
        list ? nlohmann::json::object() : lumaket::testing::generated_search_arguments(
                   choices, lumaket::testing::QueryLengths::within_expression_depth);
    const std::string difference = lumaket::testing::compare_tool_call(
        *f.library, list ? "list_categories" : "search_snippets", arguments, f.other);
    if (!difference.empty()) {
      std::fprintf(stderr, "arguments: %s\n%s\n",
                   arguments.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str(),
                   difference.c_str());
      std::abort();
    }
    ++requests_compared;
  }
  return 0;
}
