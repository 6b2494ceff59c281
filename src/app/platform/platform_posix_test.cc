/*
 * Checks, by changing environment variables and passing raw bytes, how two folders are chosen on
 * POSIX and how paths become text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/platform/platform.h"
#include "support/scoped_env.h"

namespace lumaket::app::platform {
namespace LUMAKET_UNITY_ID {

using lumaket::testing::ScopedEnv;

TEST(KnownFolders, XdgVariablesElseHome) {
  const auto unset = std::nullopt;
  struct Case {
    std::optional<std::string> data, config, home;
    std::string expected;  // "local | roaming", or "fail"
  };
  // HOME matters when an XDG variable is unset or empty: with data set but config and HOME unset,
  // the roaming folder has no source and the whole call fails. An empty HOME counts as none.
  const Case cases[] = {
      {"/x/data", "/x/config", "/h", "/x/data | /x/config"},
      {unset, unset, "/h", "/h/.local/share | /h/.config"},
      {"", "", "/h", "/h/.local/share | /h/.config"},
      {"/x/data", "/x/config", unset, "/x/data | /x/config"},
      {"/x/data", unset, unset, "fail"},
      {unset, "/x/config", "", "fail"},
      {unset, unset, unset, "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.value_or("<unset>") + " " + c.config.value_or("<unset>") + " " +
                 c.home.value_or("<unset>"));
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    const auto folders = known_folders();
    EXPECT_EQ(folders ? folders->local.string() + " | " + folders->roaming.string() : "fail",
              c.expected);
  }
}

TEST(PathToUtf8, OnlyValidUtf8) {
  EXPECT_EQ(path_to_utf8("/tmp/caf\xC3\xA9.db"), "/tmp/caf\xC3\xA9.db");
  // A lone E9 opens a three-byte sequence that the dot breaks off, so strict conversion gives
  // nothing, while shown_path puts U+FFFD (EF BF BD) in its place.
  EXPECT_EQ(path_to_utf8("/tmp/caf\xE9.db"), std::nullopt);
  EXPECT_EQ(shown_path("/tmp/caf\xE9.db"), "/tmp/caf\xEF\xBF\xBD.db");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app::platform
