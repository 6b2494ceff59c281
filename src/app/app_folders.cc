#include "app/app_folders.h"

#include <string>
#include <utility>

#include "app/platform/platform.h"
#include "core/log.h"

namespace lumaket::app {
namespace {

// Creates the library's folder if need be and opens the file; the caller
// wraps every failure with the library's path.
Result<std::unique_ptr<storage::SnippetLibrary>> create_parent_and_open(
    const std::filesystem::path& path) {
  // SQLite creates the file but not its folder. The library exists by now,
  // so the folder normally does too; this keeps the open from depending on
  // how the file system resolved the path.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    auto created = platform::create_folders(parent);
    if (!created) {
      return fail("failed to create " + platform::shown_path(parent), std::move(created.error()));
    }
  }
  const std::string shown = platform::shown_path(path);
  const auto utf8 = platform::path_to_utf8(path);
  if (!utf8) return fail("failed to open " + shown, Error("Invalid path: " + shown));
  return storage::open_snippet_database(*utf8);
}

}  // namespace

Result<AppFolders> resolve_app_folders() {
  // Both folders must be known even though only the local one is used, so
  // that a broken user profile is reported the same way on every start.
  auto known = platform::known_folders();
  if (!known) return fail("unable to resolve local application data directory");
  return AppFolders{known->local / "Tavrimonics" / "Lumaket" / "data"};
}

std::filesystem::path library_path(const ServerConfig& config, const AppFolders& folders) {
  if (config.db_path) return *config.db_path;
  return folders.data_dir / LIBRARY_FILE_NAME;
}

Result<std::unique_ptr<storage::SnippetLibrary>> open_library(const std::filesystem::path& path,
                                                             const JournalPlacement& placement) {
  // The check comes first because SQLite would create a missing file: the
  // library belongs to the desktop application, which must create it.
  const std::string shown = platform::shown_path(path);
  if (!platform::path_exists(path)) {
    return fail("no Lumaket library at " + shown + ". Open Lumaket once to create it.");
  }
  // Refused before SQLite opens the file, since opening alone creates the
  // journal files, replays a journal it finds and checkpoints on close.
  if (placement.verdict == JournalPlacement::Verdict::Redirected) {
    return fail("failed to open snippet database at " + shown, Error(placement.detail));
  }
  // A false refusal would stop the user cold, so an unknown placement only
  // leaves a trace.
  if (placement.verdict == JournalPlacement::Verdict::Unknown) {
    log(LogLevel::Warn, LOG_TARGET_MCP,
        "could not check where the library's journal is kept (" + placement.detail +
            "); opening the library as usual");
  }
  auto library = create_parent_and_open(path);
  if (!library) return fail("failed to open snippet database at " + shown, std::move(library.error()));
  return library;
}

}  // namespace lumaket::app
