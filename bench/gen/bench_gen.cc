// lumaket-bench-gen <path> <count>: writes a deterministic snippet library of
// <count> snippets to <path>. The schema comes from the server's own opener,
// so the file is exactly what the server expects; the rows are inserted in
// one transaction. `lumaket-bench-gen --name <count>` prints the cache file
// name of that size.
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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
                                              std::uint64_t count) {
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
  auto stats = lumaket::bench::write_library(db.get(), count);
  if (!stats) return fail("failed to fill " + temporary.string(), std::move(stats.error()));
  db.reset();  // the last close checkpoints the WAL into the main file
  remove_database_files(path);
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail("failed to rename " + temporary.string(), Error(ec.message()));
  return stats;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--name") {
    auto count = read_count(argv[2]);
    if (!count) {
      std::fprintf(stderr, "lumaket-bench-gen: %s\n", count.error().chain().c_str());
      return 1;
    }
    std::printf("%s\n", lumaket::bench::library_file_name(*count).c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: lumaket-bench-gen <path> <count>\n"
                         "       lumaket-bench-gen --name <count>\n");
    return 1;
  }
  auto count = read_count(argv[2]);
  if (!count) {
    std::fprintf(stderr, "lumaket-bench-gen: %s\n", count.error().chain().c_str());
    return 1;
  }
  auto stats = generate(argv[1], *count);
  if (!stats) {
    std::fprintf(stderr, "lumaket-bench-gen: %s\n", stats.error().chain().c_str());
    return 1;
  }
  std::printf("%s: %s\n", argv[1], lumaket::bench::describe(*stats).c_str());
  return 0;
}
