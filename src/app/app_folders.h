#ifndef LUMAKET_APP_APP_FOLDERS_H_
#define LUMAKET_APP_APP_FOLDERS_H_

#include <filesystem>
#include <memory>

#include "app/command_line.h"
#include "app/journal_placement.h"
#include "core/error.h"
#include "core/storage/library.h"

namespace lumaket::app {

inline constexpr std::string_view LIBRARY_FILE_NAME = "lumaket.db";

// The program's folders, resolved once at start-up.
struct AppFolders {
  // <local application data>/Tavrimonics/Lumaket/data: the usual library and
  // the log files. Not created here.
  std::filesystem::path data_dir;
};

// Fails with "unable to resolve local application data directory" when
// either the local or the roaming application data folder is unknown.
Result<AppFolders> resolve_app_folders();

// `config.db_path` unchanged when given (a relative path stays relative to
// the working directory), else data_dir/lumaket.db.
std::filesystem::path library_path(const ServerConfig& config, const AppFolders& folders);

// Opens the existing library at `path`; never creates a missing one. Fails
// with "no Lumaket library at <path>. Open Lumaket once to create it." when
// the file system knows nothing at `path` (a folder does exist); every later
// failure is wrapped in "failed to open snippet database at <path>": around
// "failed to create <parent>: <OS message>", "failed to open <path>: Invalid
// path: <path>" for a path that is not UTF-8, or the storage layer's error.
// Paths are shown with invalid parts replaced by U+FFFD.
//
// `placement` is check_journal_placement's verdict on `path`, found before
// anything was written to the library's folder: Redirected fails (wrapped
// like the failures above) before SQLite touches the file; Unknown is
// logged as a WARN record and the library is opened as usual.
Result<std::unique_ptr<storage::SnippetLibrary>> open_library(const std::filesystem::path& path,
                                                             const JournalPlacement& placement);

}  // namespace lumaket::app

#endif  // LUMAKET_APP_APP_FOLDERS_H_
