#include <gtest/gtest.h>

#include "core/storage/library.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::insert_snippet;
using lumaket::testing::TempLibrary;

// A clock that moves one millisecond each time it is read: reading a
// snapshot and answering by the statements then cost about the same, and
// the policy's choices follow from its rule alone.
SnapshotPolicy::Clock::time_point ticking_clock() {
  static SnapshotPolicy::Clock::time_point now{};
  now += std::chrono::milliseconds(1);
  return now;
}

struct Fixture {
  TempLibrary lib;
  explicit Fixture() {
    insert_snippet(lib, {.title = "First", .phrase = "hello"});
    lib.library().set_snapshot_clock_for_testing(&ticking_clock);
  }
  SnapshotCounters search() {
    EXPECT_TRUE(lib.library().find_snippets("hello"));
    return lib.library().snapshot_counters();
  }
  void commit_elsewhere() { lib.exec("UPDATE snippets SET version = version + 1"); }
};

TEST(SnapshotPolicy, ReadsTheFirstSnapshotAtOnceThenWaitsUntilItPays) {
  Fixture f;
  EXPECT_EQ(f.search().loads, 1u);
  EXPECT_EQ(f.search().reuses, 1u);
  f.commit_elsewhere();
  const SnapshotCounters changed = f.search();
  EXPECT_EQ(changed.loads, 1u);
  EXPECT_EQ(changed.by_statements(StatementsReason::Settling), 1u);
  // The statements have cost RENT_FACTOR times the reading after a few
  // more requests, and the next one reads the snapshot again.
  SnapshotCounters held_still;
  for (int i = 0; i < 12 && held_still.loads < 2; ++i) held_still = f.search();
  EXPECT_EQ(held_still.loads, 2u);
  EXPECT_GE(held_still.by_statements(StatementsReason::Settling), 3u);
  EXPECT_EQ(f.search().reuses, 2u);
}

// The pace that would make a reading serve least never gets one: every
// change is answered by the statements alone.
TEST(SnapshotPolicy, NeverReadsAgainUnderACommitBetweenEveryTwoRequests) {
  Fixture f;
  (void)f.search();
  for (int i = 0; i < 40; ++i) {
    f.commit_elsewhere();
    (void)f.search();
    (void)f.search();
  }
  const SnapshotCounters c = f.lib.library().snapshot_counters();
  EXPECT_EQ(c.loads, 1u);
  EXPECT_EQ(c.by_statements(StatementsReason::Settling), 80u);
}

TEST(SnapshotPolicy, ReleasedSnapshotLeavesTheNextReadToTheStatements) {
  Fixture f;
  (void)f.search();
  EXPECT_TRUE(f.lib.library().release_snapshot());
  EXPECT_EQ(f.search().by_statements(StatementsReason::Released), 1u);
  EXPECT_FALSE(f.lib.library().release_snapshot());
}

TEST(SnapshotPolicy, CountsEveryReadOnceAndTheReferenceAsOff) {
  Fixture f;
  f.lib.library().set_read_path(ReadPath::Statements);
  (void)f.search();
  ASSERT_TRUE(f.lib.library().category_listing());
  const SnapshotCounters c = f.lib.library().snapshot_counters();
  EXPECT_EQ(c.by_statements(StatementsReason::Off), 2u);
  EXPECT_EQ(c.answers + c.loads, 0u);
  EXPECT_EQ(c.summary(), "loads 0, answers 0 (reuses 0), statements 2 (off 2)");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
