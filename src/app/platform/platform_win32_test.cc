/*
 * Covers what depends on Windows itself: known folders, UTF-16 paths and file sharing. The folder
 * test redirects two environment variables to a temporary folder. The path test follows an
 * argument from bytes to UTF-16 and back, and the sharing test works on a log whose sink stays
 * open throughout.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_library.h"

namespace lumaket::app::platform {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::read_file_bytes;
using lumaket::testing::ScopedEnv;
using lumaket::testing::TempFolder;

// Copies the char8_t text unit by unit, because std::string cannot be built from a std::u8string
// directly.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The test prefix made by scripts/windows/test resolves the two known
// folders through LOCALAPPDATA and APPDATA, so a test can move them.
TEST(KnownFolders, BothMustResolve) {
  TempFolder folder;
  const std::string local = utf8(folder.path() / "Local");
  const std::string roaming = utf8(folder.path() / "Roaming");
  // Both folders must exist before the lookup: known_folder passes no flags, so Windows verifies
  // the folder and reports a missing one as a failure, as the last case shows.
  ASSERT_TRUE(create_folders(folder.path() / "Local"));
  ASSERT_TRUE(create_folders(folder.path() / "Roaming"));
  struct Case {
    std::optional<std::string> local, roaming;
    std::string expected;  // "local | roaming", or "fail"
  };
  const Case cases[] = {
      {local, roaming, local + " | " + roaming},
      {local, std::nullopt, "fail"},
      {std::nullopt, roaming, "fail"},
      {local, utf8(folder.path() / "missing"), "fail"},  // a folder that does not exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv local_variable("LOCALAPPDATA", c.local);
    ScopedEnv roaming_variable("APPDATA", c.roaming);
    const auto folders = known_folders();
    EXPECT_EQ(folders ? utf8(folders->local) + " | " + utf8(folders->roaming) : "fail", c.expected);
  }
}

TEST(PathFromArgument, KeepsLoneSurrogatesUntilTheUtf8Conversion) {
  struct Case {
    std::string argument;
    std::optional<std::string> utf8;  // path_to_utf8
    std::string shown;
  };
  // The bytes ED A0 80 encode U+D800, half of a surrogate pair. The path keeps it, the strict
  // conversion refuses it, and the shown form has U+FFFD instead.
  const Case cases[] = {
      {"C:\\Data\\lumaket.db", "C:\\Data\\lumaket.db", "C:\\Data\\lumaket.db"},
      {"C:\\B\xC3\xBC\xCE\xA3\\x.db", "C:\\B\xC3\xBC\xCE\xA3\\x.db", "C:\\B\xC3\xBC\xCE\xA3\\x.db"},
      {"C:\\\xED\xA0\x80.db", std::nullopt, "C:\\\xEF\xBF\xBD.db"},  // lone U+D800
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::filesystem::path path = path_from_argument(c.argument);
    EXPECT_EQ(path_to_utf8(path), c.utf8);
    EXPECT_EQ(shown_path(path), c.shown);
  }
  // Looks at the stored UTF-16 itself, since the replaced text above would look the same had the
  // surrogate been lost on the way in.
  EXPECT_EQ(path_from_argument("C:\\\xED\xA0\x80.db").native(), std::wstring(L"C:\\\xD800.db"));
}

TEST(OpenSharedAppend, OthersMayReadRenameAndDeleteMeanwhile) {
  TempFolder folder;
  const auto file = folder.path() / "shared.log";
  auto first = open_shared_append(file);
  ASSERT_TRUE(first);
  first->append("one\ntwo\nthree\n");
  // A reader that allows no writers cannot open the file while it is open
  // for appending; one that shares writing can.
  const HANDLE strict = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(strict, INVALID_HANDLE_VALUE);
  // Should the open succeed after all, this handle does not share deletion and would block the
  // rename below.
  if (strict != INVALID_HANDLE_VALUE) ::CloseHandle(strict);
  EXPECT_TRUE(rename_over(file, folder.path() / "renamed.log"));
  // The sink's handle follows the file rather than its name, so this record lands in renamed.log.
  first->append("four\n");
  EXPECT_EQ(read_file_bytes(folder.path() / "renamed.log"), "one\ntwo\nthree\nfour\n");
  // The sink is still open here; deletion succeeds because it was opened with FILE_SHARE_DELETE.
  EXPECT_TRUE(::DeleteFileW((folder.path() / "renamed.log").c_str()));
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app::platform
