#ifndef LUMAKET_APP_APP_FOLDERS_H_
#define LUMAKET_APP_APP_FOLDERS_H_

#include <filesystem>
#include <string_view>

#include "app/command_line.h"
#include "core/error.h"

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

}  // namespace lumaket::app

#endif  // LUMAKET_APP_APP_FOLDERS_H_
