#include "app/library_file.h"

#include <string>
#include <utility>

#include "app/platform/platform.h"

namespace lumaket::app {

Result<void> find_library(const std::filesystem::path& path) {
  // Asked before SQLite sees the path, because SQLite would create a missing
  // file: the library belongs to the desktop application, which must create
  // it.
  if (platform::path_exists(path)) return {};
  return fail("no Lumaket library at " + platform::shown_path(path) +
              ". Open Lumaket once to create it.");
}

Error library_open_failure(const std::filesystem::path& path, Error cause) {
  return Error("failed to open snippet database at " + platform::shown_path(path),
               std::move(cause));
}

Result<std::unique_ptr<storage::SnippetLibrary>> open_library(const std::filesystem::path& path) {
  const auto utf8 = platform::path_to_utf8(path);
  if (!utf8) {
    const std::string shown = platform::shown_path(path);
    return std::unexpected(
        library_open_failure(path, Error("failed to open " + shown, Error("Invalid path: " + shown))));
  }
  auto library = storage::open_snippet_database(*utf8);
  if (!library) return std::unexpected(library_open_failure(path, std::move(library.error())));
  return library;
}

}  // namespace lumaket::app
