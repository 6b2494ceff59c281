#include "app/app_folders.h"

#include "app/platform/platform.h"

namespace lumaket::app {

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

}  // namespace lumaket::app
