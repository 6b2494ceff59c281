/*
 * Checks the POSIX resolver on a small tree of real files, folders and symbolic links. One test
 * asks where each name leads, including names with nothing behind them; the other asks where new
 * files would land.
 */
#include "app/platform/path_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_library.h"

namespace lumaket::app::platform {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;

TEST(SystemPathResolver, ResolvesWhereANameLeads) {
  lumaket::testing::TempFolder temp;
  // The temporary folder may itself lie behind a symbolic link; without resolving it first, the
  // expected paths would not match the resolver's answers.
  const fs::path root = fs::canonical(temp.path());
  fs::create_directory(root / "real");
  { std::ofstream touch(root / "real" / "file"); }
  fs::create_symlink(root / "real" / "file", root / "link");
  // The target is relative and never created, so realpath fails with ENOENT and the resolver joins
  // "real/gone" to the link's own folder.
  fs::create_symlink("real/gone", root / "dangling");
  fs::create_directory_symlink(root / "real", root / "folder link");
  struct Case {
    fs::path asked;
    std::string leads_to;  // "" for nothing there
  } cases[] = {
      {root / "real" / "file", (root / "real" / "file").string()},
      {root / "link", (root / "real" / "file").string()},
      {root / "folder link" / "file", (root / "real" / "file").string()},
      {root / "dangling", (root / "real" / "gone").string()},
      {root / "missing", ""},
      {root / "real" / "file" / "below a file", ""},
  };
  const PathResolver& resolver = system_path_resolver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.string());
    // A name below a regular file makes lstat fail with ENOTDIR, which counts as nothing there,
    // just like ENOENT, and not as an error.
    auto resolved = resolver.final_path(c.asked);
    ASSERT_TRUE(resolved) << resolved.error().chain();
    // An empty optional becomes "", matching the table's mark for nothing there.
    EXPECT_EQ(resolved->value_or("").string(), c.leads_to);
  }
}

// Nothing redirects new files on POSIX: the answer is the folder asked
// about, and nothing is created to find it out.
TEST(SystemPathResolver, NewFilesStayInTheFolderAndNothingIsMade) {
  lumaket::testing::TempFolder temp;
  const fs::path real = fs::canonical(temp.path());
  const auto lands_in = system_path_resolver().new_files_folder(real);
  ASSERT_TRUE(lands_in) << lands_in.error().chain();
  EXPECT_EQ(*lands_in, real);
  EXPECT_TRUE(fs::is_empty(real));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app::platform
