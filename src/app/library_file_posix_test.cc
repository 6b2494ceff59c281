// Library paths as POSIX systems give them: any bytes.
#include "app/library_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_library.h"

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

// A POSIX file name may hold a byte such as 0xFF, which no valid UTF-8 contains: find_library
// succeeds because stat takes raw bytes, while open_library fails at path_to_utf8, before the
// storage layer is called.
TEST(OpenLibrary, PathThatIsNotUtf8) {
  lumaket::testing::TempFolder folder;
  const auto path = folder.path() / "lib\xFF.db";
  { std::ofstream touch(path); }
  ASSERT_TRUE(find_library(path));
  // EF BF BD is U+FFFD encoded as UTF-8.
  const std::string shown = folder.path().string() + "/lib\xEF\xBF\xBD.db";
  const auto opened = open_library(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().chain(), "failed to open snippet database at " + shown +
                                        ": failed to open " + shown + ": Invalid path: " + shown);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
