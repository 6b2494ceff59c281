#include "app/journal_placement.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumaket::app {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;
using Verdict = JournalPlacement::Verdict;

// What a made-up file system answers: for each path asked, where it leads
// ("" for nothing there, "!" for a failure); for the library's folder, the
// folder a new file lands in ("!" for a failure). Folders compare as text.
class FakeResolver : public platform::PathResolver {
 public:
  std::map<std::string, std::string> leads_to;
  std::string probe_lands_in;
  mutable std::vector<std::string> probed;

  Result<std::optional<fs::path>> final_path(const fs::path& path) const override {
    const auto it = leads_to.find(path.generic_string());
    if (it == leads_to.end() || it->second.empty()) return std::optional<fs::path>();
    if (it->second == "!") return fail("access denied");
    return std::optional<fs::path>(fs::path(it->second));
  }

  Result<fs::path> new_files_folder(const fs::path& folder) const override {
    probed.push_back(folder.generic_string());
    if (probe_lands_in == "!") return fail("read-only file system");
    return fs::path(probe_lands_in);
  }

  bool same_folder(const fs::path& a, const fs::path& b) const override {
    return a.generic_string() == b.generic_string();
  }
};

TEST(CheckJournalPlacement, DecidesFromWhereTheFilesResolve) {
  struct Case {
    const char* name;
    std::string library, wal, shm;  // where /d/lumaket.db and its journal lead
    std::string probe;              // where a new file lands ("" when not asked)
    Verdict verdict;
  };
  const Case cases[] = {
      {"no library", "", "", "", "", Verdict::Shared},
      {"journal beside the library", "/d/lumaket.db", "/d/lumaket.db-wal", "/d/lumaket.db-shm", "",
       Verdict::Shared},
      {"no journal yet, new files stay", "/d/lumaket.db", "", "", "/d", Verdict::Shared},
      {"only -wal, new files stay", "/d/lumaket.db", "/d/lumaket.db-wal", "", "/d",
       Verdict::Shared},
      {"no journal yet, new files redirected", "/d/lumaket.db", "", "", "/pkg/d",
       Verdict::Redirected},
      {"-wal redirected", "/d/lumaket.db", "/pkg/d/lumaket.db-wal", "/d/lumaket.db-shm", "",
       Verdict::Redirected},
      {"-shm redirected, no -wal", "/d/lumaket.db", "", "/pkg/d/lumaket.db-shm", "",
       Verdict::Redirected},
      {"-wal beside, new files redirected", "/d/lumaket.db", "/d/lumaket.db-wal", "", "/pkg/d",
       Verdict::Redirected},
      {"library cannot be resolved", "!", "", "", "", Verdict::Unknown},
      {"-shm cannot be resolved", "/d/lumaket.db", "/d/lumaket.db-wal", "!", "", Verdict::Unknown},
      {"probe cannot be made", "/d/lumaket.db", "", "", "!", Verdict::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolver resolver;
    resolver.leads_to = {{"/d/lumaket.db", c.library},
                         {"/d/lumaket.db-wal", c.wal},
                         {"/d/lumaket.db-shm", c.shm}};
    resolver.probe_lands_in = c.probe;
    const JournalPlacement placement = check_journal_placement("/d/lumaket.db", resolver);
    EXPECT_EQ(placement.verdict, c.verdict) << placement.detail;
    EXPECT_EQ(placement.detail.empty(), c.verdict == Verdict::Shared);
    // Where new files land is asked only of the library's folder, and only
    // when a journal file is missing.
    const std::vector<std::string> probed =
        c.probe.empty() ? std::vector<std::string>{} : std::vector<std::string>{"/d"};
    EXPECT_EQ(resolver.probed, probed);
  }
}

// The journal is named after the library as the system resolves it (a link
// to a file elsewhere, a folder reached through a link), and a new file must
// land in that folder.
TEST(CheckJournalPlacement, FollowsTheLibraryWhereItResolves) {
  FakeResolver resolver;
  resolver.leads_to = {{"/link/lumaket.db", "/real/lumaket.db"},
                       {"/real/lumaket.db-wal", "/real/lumaket.db-wal"}};
  resolver.probe_lands_in = "/real";
  EXPECT_EQ(check_journal_placement("/link/lumaket.db", resolver).verdict, Verdict::Shared);
  EXPECT_EQ(resolver.probed, std::vector<std::string>{"/real"});
}

TEST(CheckJournalPlacement, SaysWhatWasFoundAndWhatToDo) {
  FakeResolver resolver;
  resolver.leads_to = {{"/d/lumaket.db", "/d/lumaket.db"}};
  resolver.probe_lands_in = "/pkg/d";
  EXPECT_EQ(check_journal_placement("/d/lumaket.db", resolver).detail,
            "new files in the library's folder /d are created in /pkg/d instead, so this server "
            "would keep the library's journal where Lumaket never looks, which loses saves and "
            "corrupts the library. An MCP host installed as an app package redirects the files "
            "its servers create this way: start Lumaket before the MCP host, or serve a library "
            "outside AppData with --db");
  resolver.leads_to["/d/lumaket.db-wal"] = "/other/copy.db-wal";
  EXPECT_EQ(check_journal_placement("/d/lumaket.db", resolver).detail,
            "/d/lumaket.db-wal resolves to /other/copy.db-wal, outside the library's folder /d, "
            "so this server and Lumaket would keep separate journals of one library, which loses "
            "saves and corrupts it. An MCP host installed as an app package keeps the files its "
            "servers create in a folder of its own: remove that copy or link while Lumaket and "
            "the MCP host are closed, then start Lumaket before the MCP host, or serve a library "
            "outside AppData with --db");
  resolver.leads_to["/d/lumaket.db-wal"] = "!";
  EXPECT_EQ(check_journal_placement("/d/lumaket.db", resolver).detail,
            "could not resolve /d/lumaket.db-wal: access denied");
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::app
