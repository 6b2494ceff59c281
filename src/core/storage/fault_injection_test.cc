// Saves on a failing disk: every call the save makes to the file system is
// failed in turn, once or for good, and the library must come out whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>
#include <expected>
#include <optional>
#include <map>
#include <string>

#include "core/storage/library.h"
#include "core/storage/save.h"
#include "support/fault_vfs.h"
#include "support/faulty_library.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using testing::checkpoint;
using testing::disk_faults;
using testing::DiskFault;
using testing::FaultCounts;
using testing::FaultKind;
using testing::FaultyLibrary;
using testing::integrity;
using testing::library_contents;

constexpr const char* OLD_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Old (bound to ;old) and Other (bound to ;taken), folded into the file.
void fill(testing::TempLibrary& lib) {
  testing::insert_snippet(lib, {.id = OLD_ID, .title = "Old"});
  testing::insert_binding(lib, OLD_ID, ";old");
  testing::insert_binding(lib, testing::insert_snippet(lib, {.title = "Other"}), ";taken");
  checkpoint(lib);
}

SaveRequest save_request(std::string title, std::string category, std::string binding,
                    std::optional<Uuid> id) {
  SaveRequest r;
  r.title = std::move(title);
  r.category = std::move(category);
  r.binding = std::move(binding);
  r.phrase = "written";
  r.id = id;
  return r;
}

// What one save on a copy of the base library did and left behind.
struct Attempt {
  std::expected<Snippet, SaveError> outcome;
  FaultCounts counts{};
  int injected = 0;
  std::string live;   // the file as other connections see it afterwards
  std::string crash;  // the file as a crash right after the save leaves it
};

// Saves `r` with `plan` armed (none: a clean save); then, with the disk
// healthy again, checks that the same connection still reads and saves and
// that the file passes the integrity check before and after closing.
Attempt attempt(const std::filesystem::path& base, const SaveRequest& r,
                const std::optional<testing::FaultPlan>& plan) {
  FaultyLibrary faulty(base);
  if (plan) testing::plan_fault(*plan);
  Attempt a{save_in_own_transaction(faulty.library(), r), testing::fault_counts(),
            testing::faults_injected(), "", ""};
  testing::clear_fault();

  const auto crash = faulty.crash_copy();
  EXPECT_EQ(integrity(crash), "ok");
  a.crash = library_contents(crash);
  EXPECT_EQ(integrity(faulty.path()), "ok");
  a.live = library_contents(faulty.path());

  EXPECT_TRUE(faulty.library().list_snippets());
  auto after = save_in_own_transaction(faulty.library(),
                                       save_request("After", "Work", ";after", std::nullopt));
  EXPECT_TRUE(after) << save_error_message(after.error());
  faulty.close();
  EXPECT_EQ(integrity(faulty.path()), "ok");
  EXPECT_NE(library_contents(faulty.path()).find("After|Work|written|personal|1|0|1|text:;after:1"),
            std::string::npos);
  return a;
}

// Figures of one sweep, printed for the record.
struct Tally {
  std::map<std::string, int> points;  // by kind
  int errors = 0;
  int successes = 0;
  // Fault points that replied with an error whose save a crash recovery
  // nonetheless keeps.
  std::vector<std::string> committed_after_crash;
};

void print(const char* scenario, const Tally& t) {
  std::string kinds, kept;
  for (const auto& [kind, n] : t.points) kinds += " " + kind + "=" + std::to_string(n);
  for (const auto& point : t.committed_after_crash) kept += " [" + point + "]";
  std::printf("[faults] save %s: fault points%s; %d error replies, %d successes verified as "
              "committed; error replies whose save a crash recovery keeps:%s\n",
              scenario, kinds.c_str(), t.errors, t.successes,
              kept.empty() ? " none" : kept.c_str());
}

// Fails every call of every kind a clean save of `r` makes, once and for
// good. A success must have committed all of the save; an error must leave
// the library as it was for every other connection. A crash copy may hold
// the whole save only where the disk failed after SQLite wrote its commit
// record (a failing sync): never a part of it.
void sweep(const char* scenario, const SaveRequest& r, bool refused) {
  testing::TempLibrary lib;
  fill(lib);
  const std::string before = library_contents(lib.path());
  const Attempt clean = attempt(lib.path(), r, std::nullopt);
  ASSERT_EQ(clean.outcome.has_value(), !refused);
  ASSERT_EQ(clean.live == before, refused) << clean.live;
  ASSERT_EQ(attempt(lib.path(), r, std::nullopt).counts, clean.counts);  // counts are repeatable

  Tally tally;
  for (const DiskFault& fault : disk_faults()) {
    const int calls = clean.counts[static_cast<std::size_t>(fault.kind)];
    for (bool persistent : {false, true}) {
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(scenario) + ": " + describe(fault, nth, persistent));
        const Attempt a = attempt(lib.path(), r, testing::FaultPlan{fault.kind, nth, fault.error,
                                                                    persistent});
        ++tally.points[std::string(fault_kind_name(fault.kind)) + "/" +
                       std::string(fault.error_name)];
        EXPECT_GE(a.injected, 1);
        if (a.outcome) {
          ++tally.successes;
          EXPECT_FALSE(refused);
          EXPECT_EQ(a.live, clean.live);
          EXPECT_EQ(a.crash, clean.live);
          continue;
        }
        ++tally.errors;
        EXPECT_EQ(a.live, before) << save_error_message(a.outcome.error());
        if (a.crash != before) {
          tally.committed_after_crash.push_back(describe(fault, nth, persistent));
        }
        EXPECT_TRUE(a.crash == before || a.crash == clean.live) << a.crash;
      }
    }
  }
  print(scenario, tally);
}

TEST(SaveUnderFaults, CreateIsWholeOrAbsentAtEveryFaultPoint) {
  sweep("create", save_request("Fresh", "Brand new", ";new", std::nullopt), false);
}

TEST(SaveUnderFaults, UpdateWithANewBindingIsWholeOrAbsentAtEveryFaultPoint) {
  sweep("update", save_request("Renamed", "Email", ";renamed", parse_uuid(OLD_ID)), false);
}

TEST(SaveUnderFaults, RefusedBindingConflictNeverWritesAtAnyFaultPoint) {
  sweep("conflict", save_request("Renamed", "Email", ";taken", parse_uuid(OLD_ID)), true);
}

struct Opened {
  Result<std::unique_ptr<SnippetLibrary>> library;
  FaultCounts counts{};
};

// Opens a copy of `base` in `folder` through the fault VFS with `plan`
// armed; the counts are taken before anything closes.
Opened open_copy(const std::filesystem::path& base, const std::filesystem::path& folder,
                 const std::optional<testing::FaultPlan>& plan) {
  const auto path = folder / "lumaket.db";
  std::error_code ec;
  std::filesystem::copy_file(base, path, ec);
  EXPECT_FALSE(ec) << ec.message();
  testing::reset_faults();
  if (plan) testing::plan_fault(*plan);
  Opened o{open_snippet_database(path.string(), testing::fault_vfs_name()),
           testing::fault_counts()};
  testing::clear_fault();
  return o;
}

// Opening on a failing disk either gives a library that reads and saves
// once the disk is healthy, or fails with an error; the file stays whole.
TEST(OpenUnderFaults, OpensOrFailsCleanlyAtEveryFaultPoint) {
  testing::TempLibrary lib;
  fill(lib);
  const std::string before = library_contents(lib.path());
  testing::TempFolder clean_folder;
  const Opened clean = open_copy(lib.path(), clean_folder.path(), std::nullopt);
  ASSERT_TRUE(clean.library);
  int points = 0, opened = 0, errors = 0;
  for (const DiskFault& fault : disk_faults()) {
    for (bool persistent : {false, true}) {
      for (int nth = 1; nth <= clean.counts[static_cast<std::size_t>(fault.kind)]; ++nth) {
        SCOPED_TRACE(describe(fault, nth, persistent));
        ++points;
        testing::TempFolder folder;
        Opened o = open_copy(lib.path(), folder.path(),
                             testing::FaultPlan{fault.kind, nth, fault.error, persistent});
        const auto path = folder.path() / "lumaket.db";
        if (!o.library) {
          ++errors;
          EXPECT_FALSE(o.library.error().chain().empty());
          EXPECT_EQ(library_contents(path), before);
          EXPECT_TRUE(open_snippet_database(path.string(), testing::fault_vfs_name()));
        } else {
          ++opened;
          EXPECT_TRUE((*o.library)->list_snippets());
          auto saved = save_in_own_transaction(
              **o.library, save_request("After", "Work", ";after", std::nullopt));
          EXPECT_TRUE(saved) << save_error_message(saved.error());
          o.library = fail("closed");
          EXPECT_NE(library_contents(path), before);
        }
        EXPECT_EQ(integrity(path), "ok");
      }
    }
  }
  std::printf("[faults] open: %d fault points, %d opened and then read and saved, %d errors\n",
              points, opened, errors);
}

// A file the operating system lets the server read but not write: the
// library still opens and reads, and a save fails without writing.
TEST(SaveUnderFaults, ReadOnlyFileRefusesTheSaveAndKeepsReading) {
  testing::TempLibrary lib;
  fill(lib);
  const std::string before = library_contents(lib.path());
  testing::set_read_only_files(true);
  FaultyLibrary faulty(lib.path());
  auto saved = save_in_own_transaction(faulty.library(),
                                       save_request("Fresh", "Work", ";new", std::nullopt));
  testing::set_read_only_files(false);

  ASSERT_FALSE(saved);
  EXPECT_EQ(save_error_message(saved.error()), "attempt to write a readonly database");
  EXPECT_EQ(library_contents(faulty.path()), before);
  auto listed = faulty.library().list_snippets();
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
