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
  // SQLite creates the file but not its folder. The library exists by now,
  // so the folder normally does too; this keeps the open from depending on
  // how the file system resolved the path.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = platform::create_folders(parent);
    if (!created) {
      return std::unexpected(library_open_failure(
          path, Error("failed to create " + platform::shown_path(parent), std::move(created.error()))));
    }
  }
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
