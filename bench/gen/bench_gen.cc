// lumaket-bench-gen [--kind <kind>] <path> <count>: writes a deterministic
// snippet library of <count> snippets of that kind (library_shape.h;
// default realistic) to <path>. The schema comes from the server's own
// opener, so the file is exactly what the server expects; the rows are
// inserted in one transaction. `lumaket-bench-gen [--kind <kind>] --name
// <count>` prints the cache file name of that size and kind.
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/library.h"
#include "core/storage/sqlite_handle.h"
#include "gen/library_writer.h"
#include "library_shape.h"

namespace {

using lumaket::Error;
using lumaket::Result;
using lumaket::fail;

Result<std::uint64_t> read_count(std::string_view text) {
  std::uint64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc{} || end != text.data() + text.size() || count == 0) {
    return fail("the count must be a positive whole number, not " + std::string(text));
  }
  return count;
}

void remove_database_files(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path.string() + suffix, ignored);
  }
}

// Builds the library under a temporary name and renames it into place only
// when complete, so an interrupted run never leaves a cached half library.
Result<lumaket::bench::LibraryStats> generate(const std::filesystem::path& path,
                                              std::uint64_t count,
                                              lumaket::bench::LibraryKind kind) {
  const std::filesystem::path temporary = path.string() + ".partial";
  remove_database_files(temporary);
  {
    auto library = lumaket::storage::open_snippet_database(temporary.string());
    if (!library) return fail("the server's opener failed", std::move(library.error()));
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  lumaket::storage::SqliteConnection db(raw);
  if (rc != SQLITE_OK) return fail("failed to open " + temporary.string(), Error(sqlite3_errmsg(raw)));
  auto stats = lumaket::bench::write_library(db.get(), count, kind);
  if (!stats) return fail("failed to fill " + temporary.string(), std::move(stats.error()));
  db.reset();  // the last close checkpoints the WAL into the main file
  remove_database_files(path);
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail("failed to rename " + temporary.string(), Error(ec.message()));
  return stats;
}

}  // namespace

int usage() {
  std::fprintf(stderr, "usage: lumaket-bench-gen [--kind <kind>] <path> <count>\n"
                       "       lumaket-bench-gen [--kind <kind>] --name <count>\n"
                       "kinds: realistic (default), prefix-ids, spelled-ids, tiny, big-phrase, categories\n");
  return 1;
}

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto kind = lumaket::bench::LibraryKind::Realistic;
  if (args.size() >= 2 && args[0] == "--kind") {
    const auto named = lumaket::bench::kind_named(args[1]);
    if (!named) return usage();
    kind = *named;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return usage();
  auto count = read_count(args[1]);
  if (!count) {
    std::fprintf(stderr, "lumaket-bench-gen: %s\n", count.error().chain().c_str());
    return 1;
  }
  if (args[0] == "--name") {
    std::printf("%s\n", lumaket::bench::library_file_name(*count, kind).c_str());
    return 0;
  }
  auto stats = generate(std::string(args[0]), *count, kind);
  if (!stats) {
    std::fprintf(stderr, "lumaket-bench-gen: %s\n", stats.error().chain().c_str());
    return 1;
  }
  std::printf("%s: %s\n", std::string(args[0]).c_str(), lumaket::bench::describe(*stats).c_str());
  return 0;
}
