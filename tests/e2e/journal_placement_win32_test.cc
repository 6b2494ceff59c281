// The library's journal on Windows, as far as Wine can show it: a library
// named through another drive letter is served, and a journal file that
// resolves into another folder is refused. Wine makes no Windows links or
// junctions, but the final path it reports for a file follows Unix symbolic
// links, which stand in here for a redirected journal file. Outside Wine
// these tests have nothing to stage and are skipped.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/process.h"
#include "support/temp_library.h"

namespace lumaket::testing {
namespace LUMAKET_UNITY_ID {

namespace fs = std::filesystem;

// Wine's Unix path for a Windows one; none outside Wine.
std::optional<std::string> unix_path_under_wine(const fs::path& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return std::nullopt;
  char* unix = to_unix(path.c_str());
  if (unix == nullptr) return std::nullopt;
  std::string text(unix);
  ::HeapFree(::GetProcessHeap(), 0, unix);
  return text;
}

const std::string WINE_PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

TEST(JournalPlacement, UnderWineAnotherDriveLetterIsServed) {
  TempFolder folder;
  const fs::path library = folder.path() / "library" / "lumaket.db";
  create_library(library);
  const auto unix = unix_path_under_wine(library);
  if (!unix) GTEST_SKIP() << "only Wine maps its Z: drive onto the Unix root";
  std::string on_z = "Z:" + *unix;
  for (char& c : on_z) c = c == '/' ? '\\' : c;
  TestHome home;
  const ProcessResult result = run_process(home.spec({"--db", on_z}), WINE_PING + "\n");
  EXPECT_EQ(result.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(JournalPlacement, UnderWineAJournalResolvingElsewhereIsRefused) {
  TempFolder folder;
  const fs::path library = folder.path() / "library" / "lumaket.db";
  const fs::path other = folder.path() / "other";
  create_library(library);
  fs::create_directories(other);
  { std::FILE* made = _wfopen((other / "journal-wal").c_str(), L"wb"); std::fclose(made); }
  const auto unix_library = unix_path_under_wine(library);
  const auto unix_journal = unix_path_under_wine(other / "journal-wal");
  if (!unix_library || !unix_journal) GTEST_SKIP() << "needs Wine to make a Unix link";
  ProcessSpec ln;
  ln.program = "Z:\\bin\\ln";
  ln.args = {"-s", *unix_journal, *unix_library + "-wal"};
  run_process(ln, "");
  fs::path wal = library;
  wal += "-wal";
  // Wine reports a Unix program's end before that program has run, so the
  // link is waited for.
  for (int tries = 0; tries < 1000 && !fs::exists(wal); ++tries) ::Sleep(10);
  ASSERT_TRUE(fs::exists(wal)) << "Wine could not run ln";
  const std::string library_bytes = read_file_bytes(library);

  TestHome home;
  const ProcessResult result =
      run_process(home.spec({"--allow-writes", "--db", library.string()}), WINE_PING + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("lumaket-mcp: failed to open snippet database at " +
                                     library.string() + ": "))
      << result.err;
  EXPECT_NE(result.err.find("journal-wal, outside the library's folder"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(read_file_bytes(library), library_bytes);
  fs::remove(wal);
}

}  // namespace LUMAKET_UNITY_ID
}  // namespace lumaket::testing
