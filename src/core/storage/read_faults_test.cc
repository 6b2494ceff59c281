// Reads on a disk that fails part way: SQLite running out of memory while
// stepping must never be answered with the rows read before it, which would
// say that the library holds only those; a read error keeps them, as the
// tolerant reads do.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "core/storage/library.h"
#include "core/storage/read_sql.h"
#include "support/fault_vfs.h"
#include "support/faulty_library.h"
#include "support/temp_library.h"

namespace lumaket::storage {
namespace LUMAKET_UNITY_ID {

constexpr int SNIPPETS = 200;

TEST(ReadRows, RunningOutOfMemoryWhileSteppingIsOutOfMemoryNotAPart) {
  testing::TempLibrary base;
  base.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
            "INSERT INTO snippets(id, title, category, replacement, updated_at) "
            "SELECT printf('00000000-0000-4000-8000-%012d', i), 'T' || i, 'Work', "
            "printf('%.*c', 3000, 'x'), 0 FROM n");
  testing::checkpoint(base);
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"out of memory", SQLITE_IOERR_NOMEM}, {"read error", SQLITE_IOERR_READ}};
  int reads = 0;  // the page reads of a whole read
  {
    testing::FaultyLibrary faulty(base.path());
    testing::set_memory_map(false);
    EXPECT_TRUE(faulty.library().query_snippets(select_snippets(), {}));
    reads = testing::fault_calls(testing::FaultKind::Read);
    testing::set_memory_map(true);
  }
  // Every seventh page read fails in turn; last, one past them all.
  std::vector<int> fault_points;
  for (int nth = 1; nth <= reads; nth += 7) fault_points.push_back(nth);
  fault_points.push_back(reads + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int full = 0, parts = 0, failed = 0, out_of_memory = 0;
    for (const int nth : fault_points) {
      testing::FaultyLibrary faulty(base.path());
      testing::set_memory_map(false);
      faulty.library().set_read_path(ReadPath::Statements);
      testing::plan_fault({testing::FaultKind::Read, nth, c.error, false});
      try {
        // Unsorted, so that rows come as their pages are read: a sort
        // would read every page before the first row.
        auto listed = faulty.library().query_snippets(select_snippets(), {});
        if (!listed) ++failed;
        else if (listed->size() == SNIPPETS) ++full;
        else ++parts;
      } catch (const std::bad_alloc&) {
        ++out_of_memory;
      }
      testing::clear_fault();
      testing::set_memory_map(true);
    }
    EXPECT_GT(full, 0);
    if (c.error == SQLITE_IOERR_NOMEM) {
      EXPECT_EQ(parts, 0);
      EXPECT_GT(out_of_memory, 0);
    } else {
      EXPECT_GT(parts, 0);  // a failing disk keeps the rows before it
      EXPECT_EQ(out_of_memory, 0);
    }
  }
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::storage
